/*
 * Tests the edge-cutting features: the arc-angle helper ring_turn, role naming, the parsing of cut
 * and pick words, pick matching, and chamfers and fillets made through Geometry::cut_edges and the
 * free cut_edges. Most tests start from the box [0, 10]³ with volume 1000 and check what a cut
 * removes: 5 for a unit chamfer along one edge, and about 10·(1 − π/4) for a unit fillet. The free
 * cut_edges also returns the removed pieces, so the tests can check that the cut solid and its
 * pieces add back up to the original. The refusal cases also check that a failed cut leaves the
 * builder's state and model unchanged, bit for bit.
 */
#include "front/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <span>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "front/builder.hpp"
#include "front/features_internal.hpp"
#include "front/geometry.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/profile.hpp"
#include "geom/io/import.hpp"
#include "platform/parallel.hpp"

namespace tolvex::front {
namespace {

using namespace testing;
using geom::Faceted;
using geom::Vec3;

// Used for the fillet's spandrel area, 1 − π/4 per unit square of radius, and for Pappus volumes.
constexpr double kPi = std::numbers::pi;
// Sizes in the refusal table; kInf also seeds the running minima and maxima below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The box [0, 10]³; its roles are -z, +z, -y, +y, -x, +x, so the edge between +z (1) and
// +y (3) is the line y = z = 10.
constexpr std::uint32_t kTop = 1, kBack = 3, kBottom = 0, kFront = 2;

// One box in region 1 at solid index 0, with the six kBoxRoles, so the next free role is 6.
Geometry box_builder() {
  Geometry g;
  add_box(g, {0, 0, 0}, {10, 10, 10});
  return g;
}

// The box's triangles give +1000 here, so the tests compare against positive volumes directly.
double volume(const Faceted& f) { return geom::signed_volume(f.tris); }

// The volume of the tetrahedra of one region of a mesh.
double mesh_volume(const tet::TetMesh& m, std::uint32_t region) {
  // Each tet adds |det(b−a, c−a, d−a)|/6, so its orientation does not matter; the corner tet
  // (0,0,0), (1,0,0), (0,1,0), (0,0,1) adds 1/6.
  double v = 0;
  for (std::size_t t = 0; t < m.tets.size(); ++t) {
    // tet_regions runs parallel to tets; tets of other regions, such as carved voids, are skipped.
    if (m.tet_regions[t] != region) continue;
    const auto& k = m.tets[t];
    const Vec3 a = m.points[k[0]], b = m.points[k[1]], c = m.points[k[2]], d = m.points[k[3]];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
        z{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    v += std::fabs(u[0] * (w[1] * z[2] - w[2] * z[1]) - u[1] * (w[0] * z[2] - w[2] * z[0]) +
                   u[2] * (w[0] * z[1] - w[1] * z[0])) /
         6.0;
  }
  return v;
}

// Every corner of the triangles of surface `s`.
std::vector<Vec3> corners_of(const Faceted& f, std::uint32_t s) {
  // Shared corners repeat. An empty result means the role has no triangles, which the tests use to
  // ask whether a face exists.
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < f.tris.size(); ++i) {
    if (f.tri_surface[i] == s) out.insert(out.end(), {f.tris[i].a, f.tris[i].b, f.tris[i].c});
  }
  return out;
}

// Equal bit for bit, NaN coordinates included.
bool same_bits(std::span<const csg::Tri> a, std::span<const csg::Tri> b) {
  // Comparing bit patterns lets NaN coordinates (from broken_box) count as equal, which == would
  // not, and it also tells −0 from +0.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Vec3* pa[] = {&a[i].a, &a[i].b, &a[i].c};
    const Vec3* pb[] = {&b[i].a, &b[i].b, &b[i].c};
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) {
        if (std::bit_cast<std::uint64_t>((*pa[k])[j]) != std::bit_cast<std::uint64_t>((*pb[k])[j])) return false;
      }
    }
  }
  return true;
}

::testing::AssertionResult closed(const Faceted& f) {
  // Wraps validate_closed so that a failure prints the validator's own message in the test output.
  auto ok = geom::validate_closed(f);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ok.error().display();
}

// The ring angles of the spec'd arc: samples at 0, 0.5 and 1 radian about +z on the
// circle of radius 2 about (1, 1, 1), in either order.
TEST(RingTurn, AnArcReachesTheSizeBeyondEachEndAndTurnsAboutTheAxisItsSamplesRunAround) {
  const Vec3 c{1, 1, 1}, a{0, 0, 1};
  // The arc's samples lie on the circle of radius 2 about (1, 1, 1) in the plane z = 1.
  auto at = [&](double t) { return Vec3{1 + 2 * std::cos(t), 1 + 2 * std::sin(t), 1}; };
  const std::vector<Vec3> forward{at(0), at(0.5), at(1.0)};
  const std::vector<Vec3> backward{at(1.0), at(0.5), at(0)};
  // Reversed samples turn the other way, so the axis flips to −z and the angles still rise from
  // the first sample.
  for (const auto& [pts, axis] : {std::pair{forward, a}, std::pair{backward, Vec3{0, 0, -1}}}) {
    // The first sample minus the centre, dropped to the plane; its length is the radius 2, so
    // halving it gives the unit start direction u0.
    const Vec3 d{pts[0][0] - 1, pts[0][1] - 1, 0};
    const Vec3 u0{d[0] / 2, d[1] / 2, 0};
    const Turn turn = ring_turn(pts, c, a, 2.0, u0, 0.2);
    // The size 0.2 at radius 2 is 0.1 radian of arc, so the turn runs from −0.1 to 1.1 around the
    // samples 0, 0.5 and 1.
    const std::vector<double> want{-0.1, 0, 0.5, 1.0, 1.1};
    ASSERT_EQ(turn.angles.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(turn.angles[i], want[i], 1e-12) << i;
    EXPECT_EQ(turn.axis, axis);
    EXPECT_FALSE(turn.closed);
  }
}

TEST(RingTurn, AFullCircleTurnsThroughItsSampleAnglesSortedWithoutRepeats) {
  const Vec3 c{0, 0, 0}, a{0, 0, 1};
  // Radius 3 about the origin; angles are measured from +x, the direction of at(0).
  auto at = [](double t) { return Vec3{3 * std::cos(t), 3 * std::sin(t), 0}; };
  // Starting at 1 radian and passing through -2 (that is 2π - 2), with a repeated sample.
  const std::vector<Vec3> pts{at(1), at(2.5), at(-2), at(-2), at(-0.5), at(1)};
  const Turn turn = ring_turn(pts, c, a, 3.0, at(0), 0.5);
  // The repeated at(−2) appears once, −2 becomes 2π − 2 ≈ 4.283, and the closing at(1) repeats the
  // first sample, which is what makes the ring closed. No padding by the size shows up in the
  // expected angles.
  const std::vector<double> want{1, 2.5, 2 * kPi - 2, 2 * kPi - 0.5};
  ASSERT_EQ(turn.angles.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(turn.angles[i], want[i], 1e-12) << i;
  EXPECT_EQ(turn.axis, a);
  EXPECT_TRUE(turn.closed);
}

TEST(NameRole, GrowsTheListWithEmptyNamesOrReplacesInPlace) {
  // Naming index 3 in a list of one pads indices 1 and 2 with empty names, so the size becomes 4.
  std::vector<std::string> one{"a"};
  name_role(one, 3, "x");
  EXPECT_EQ(one, (std::vector<std::string>{"a", "", "", "x"}));
  std::vector<std::string> two{"a", "b"};
  name_role(two, 1, "y");
  EXPECT_EQ(two, (std::vector<std::string>{"a", "y"}));
}

// Matching is exact: case and a trailing space both make a word unknown. With "all", the three
// numbers are kept in values.
TEST(Words, NameTheCutsAndPicksExactly) {
  EXPECT_EQ(ok(parse_cut_kind("chamfer")), CutKind::Chamfer);
  EXPECT_EQ(ok(parse_cut_kind("fillet")), CutKind::Fillet);
  EXPECT_EQ(error_of(parse_cut_kind("Fillet")), "unknown edge cut \"Fillet\"");
  EXPECT_EQ(error_of(parse_cut_kind("fillet ")), "unknown edge cut \"fillet \"");
  EXPECT_EQ(ok(EdgePick::parse("all", 7, 8, 9)), (EdgePick{EdgePick::Kind::All, {7, 8, 9}}));
  EXPECT_EQ(ok(EdgePick::parse("of", 2, 0, 0)), EdgePick::of(2));
  EXPECT_EQ(ok(EdgePick::parse("between", 1, 3, 0)), EdgePick::between(1, 3));
  EXPECT_EQ(ok(EdgePick::parse("with", 1, 4, 2)), EdgePick::with(1, 4, 2));
  EXPECT_EQ(error_of(EdgePick::parse("edge", 0, 0, 0)), "unknown edge pick \"edge\"");
  EXPECT_EQ(error_of(EdgePick::parse("All", 0, 0, 0)), "unknown edge pick \"All\"");
}

TEST(EdgePickMatch, FollowsTheFacesTheEdgeCarries) {
  // An edge between role 1 of solid 0 and role 2 of solid 5.
  const std::pair<std::uint32_t, std::uint32_t> faces[] = {{0, 1}, {5, 2}};
  struct Case {
    EdgePick pick;
    std::uint32_t index;
    bool hit;
  };
  // of(r) hits when solid `index` has role r on the edge. between needs both roles on that solid,
  // so between(1, 2) misses because role 2 is on solid 5. with(a, s, b) asks for role a on `index`
  // and role b on solid s. all() misses solid 3, which carries no face here.
  const Case cases[] = {
      {EdgePick::all(), 0, true},           {EdgePick::all(), 3, false},
      {EdgePick::of(1), 0, true},           {EdgePick::of(2), 0, false},
      {EdgePick::of(2), 5, true},           {EdgePick::between(1, 1), 0, false},
      {EdgePick::between(1, 2), 0, false},  {EdgePick::with(1, 5, 2), 0, true},
      {EdgePick::with(1, 5, 3), 0, false},  {EdgePick::with(2, 0, 1), 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pick.matches(c.index, faces), c.hit)
        << static_cast<int>(c.pick.kind) << " " << c.pick.values[0] << " for solid " << c.index;
  }
}

// One edge of the box cut by different picks that all name it.
struct OneEdge {
  const char* name;
  std::vector<EdgePick> picks;
};

const OneEdge kOneEdge[] = {
    {"between", {EdgePick::between(kTop, kBack)}},
    {"between_reversed", {EdgePick::between(kBack, kTop)}},
    {"with_itself", {EdgePick::with(kTop, 0, kBack)}},
    {"picked_three_times",
     {EdgePick::between(kTop, kTop), EdgePick::between(kTop, kBack), EdgePick::with(kBack, 0, kTop),
      EdgePick::between(kBack, kTop)}},
};

class BoxEdge : public ::testing::TestWithParam<OneEdge> {};

TEST_P(BoxEdge, AChamferTakesAwayTheTriangularPrismAndNamesItsFace) {
  Geometry g = box_builder();
  // The solid is given as (region, index) = (1, 0), size 1, and not as a void.
  const auto faces = ok(g.cut_edges({1, 0}, GetParam().picks, CutKind::Chamfer, 1.0, false));
  // A CutFace reads (region, index, role); role 6 is the first after the box's six.
  ASSERT_EQ(faces, (std::vector<CutFace>{{1, 0, 6}}));
  const Faceted& cut = g.state().scene.solids[0];
  EXPECT_TRUE(closed(cut));
  // The removed prism has right-triangle cross-section with legs 1 and 1, area 0.5, over length
  // 10, giving 5.
  EXPECT_NEAR(volume(cut), 1000.0 - 5.0, 1e-9);
  EXPECT_EQ(g.state().solid_info[0].roles[6], "chamfer0");
  // The new face is the plane y + z = 19 at 45 degrees, from 9 to 10 on both faces,
  // along the whole edge.
  const std::vector<Vec3> pts = corners_of(cut, 6);
  ASSERT_FALSE(pts.empty());
  // Starting at ±infinity lets the first corner set every extreme.
  double lo_y = kInf, lo_z = kInf, lo_x = kInf, hi_x = -kInf;
  for (const Vec3& p : pts) {
    EXPECT_NEAR(p[1] + p[2], 19.0, 1e-12);
    lo_y = std::fmin(lo_y, p[1]);
    lo_z = std::fmin(lo_z, p[2]);
    lo_x = std::fmin(lo_x, p[0]);
    hi_x = std::fmax(hi_x, p[0]);
  }
  EXPECT_EQ(lo_y, 9.0);
  EXPECT_EQ(lo_z, 9.0);
  EXPECT_EQ(lo_x, 0.0);
  EXPECT_EQ(hi_x, 10.0);
}

TEST_P(BoxEdge, AFilletLeavesAQuarterCylinderTangentToBothFaces) {
  Geometry g = box_builder();
  const auto faces = ok(g.cut_edges({1, 0}, GetParam().picks, CutKind::Fillet, 1.0, false));
  ASSERT_EQ(faces, (std::vector<CutFace>{{1, 0, 6}}));
  const Faceted& cut = g.state().scene.solids[0];
  EXPECT_TRUE(closed(cut));
  EXPECT_EQ(g.state().solid_info[0].roles[6], "fillet0");
  // The exact surface is the cylinder of radius 1 about the line y = z = 9, √2 from the edge.
  const auto* cylinder = cut.surfaces.at(6).as<geom::SurfaceKind::Cylinder>();
  ASSERT_NE(cylinder, nullptr);
  EXPECT_NEAR(cylinder->radius, 1.0, 1e-12);
  EXPECT_NEAR(cylinder->origin[1], 9.0, 1e-12);
  EXPECT_NEAR(cylinder->origin[2], 9.0, 1e-12);
  // The axis's x component over its length is ±1 only when the axis runs along the edge, parallel
  // to x.
  EXPECT_NEAR(std::fabs(cylinder->axis[0]) / std::hypot(cylinder->axis[0], cylinder->axis[1], cylinder->axis[2]),
              1.0, 1e-12);
  // Its facets' corners lie on that cylinder or on the chords within its chord tolerance
  // (where the box's own facets cross them), between the tangent lines y = 9 on the top
  // and z = 9 on the back.
  const std::vector<Vec3> pts = corners_of(cut, 6);
  ASSERT_FALSE(pts.empty());
  double lo_y = kInf, lo_z = kInf;
  for (const Vec3& p : pts) {
    // Distance from the fillet's axis line y = z = 9, measured in the y-z plane.
    const double r = std::hypot(p[1] - 9.0, p[2] - 9.0);
    EXPECT_LE(r, 1.0 + 1e-12);
    // The 0.01 allowance is the chord tolerance stated below: 1% of the radius 1.
    EXPECT_GE(r, 1.0 - 0.01);
    lo_y = std::fmin(lo_y, p[1]);
    lo_z = std::fmin(lo_z, p[2]);
  }
  EXPECT_NEAR(lo_y, 9.0, 1e-12);
  EXPECT_NEAR(lo_z, 9.0, 1e-12);
  // The inscribed arc removes at least the exact spandrel and at most that plus the
  // arc's length times its chord tolerance (0.01 of the radius) along the edge.
  const double removed = 1000.0 - volume(cut);
  const double exact = 10.0 * (1.0 - kPi / 4.0);
  EXPECT_GE(removed, exact);
  // The exact spandrel is 10·(1 − π/4) ≈ 2.146; the slack is the arc length π/2 times 0.01 times
  // the length 10 ≈ 0.157.
  EXPECT_LE(removed, exact + 10.0 * (kPi / 2.0) * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Picks, BoxEdge, ::testing::ValuesIn(kOneEdge),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CutEdges, TheRemovedPiecesAreWhatTheCutLost) {
  for (const CutKind kind : {CutKind::Chamfer, CutKind::Fillet}) {
    const Geometry g = box_builder();
    const Faceted& box = g.state().scene.solids[0];
    // Two edges far apart, so the pieces do not overlap.
    const EdgePick picks[] = {EdgePick::between(kTop, kBack), EdgePick::between(kBottom, kFront)};
    // The free cut_edges works on a copy of the solid's triangles, so the builder's own box stays
    // uncut.
    const EdgeCut cut = ok(cut_edges(*ok(g.model()), 0, 1, box, picks, kind, 1.0, std::nullopt));
    ASSERT_EQ(cut.removed.size(), 2u);
    ASSERT_EQ(cut.roles.size(), 2u);
    // The second role follows the first tool's kinds: three sides and two caps for a
    // chamfer, five sides and two caps for a fillet.
    EXPECT_EQ(cut.roles[0], 6u);
    // The second cut's role is 6 plus the first tool's face count: 6 + 5 = 11 for a chamfer, 6 + 7
    // = 13 for a fillet.
    EXPECT_EQ(cut.roles[1], kind == CutKind::Chamfer ? 11u : 13u);
    EXPECT_TRUE(closed(cut.cut));
    double pieces = 0;
    for (const Faceted& piece : cut.removed) {
      EXPECT_TRUE(closed(piece));
      pieces += volume(piece);
      if (kind == CutKind::Chamfer) {
        EXPECT_NEAR(volume(piece), 5.0, 1e-9);
      }
    }
    // The cut solid and the removed pieces together make back the box exactly, for both kinds of
    // cut.
    EXPECT_NEAR(volume(cut.cut) + pieces, 1000.0, 1e-9);
    // The cutting faces are where the roles say.
    for (const std::uint32_t role : cut.roles) EXPECT_FALSE(corners_of(cut.cut, role).empty()) << role;
  }
}

TEST(CutEdges, LaterCutsOfTheSameKindContinueTheNumbering) {
  Geometry g = box_builder();
  const EdgePick first[] = {EdgePick::between(kTop, kBack)};
  const EdgePick second[] = {EdgePick::between(kBottom, kFront)};
  const EdgePick third[] = {EdgePick::between(kBottom, kBack)};
  // Each cut's role starts after every role the solid already has: the first chamfer tool takes 6
  // to 10, so the second starts at 11, and that tool's five faces push the fillet to 16.
  EXPECT_EQ(ok(g.cut_edges({1, 0}, first, CutKind::Chamfer, 1.0, false)), (std::vector<CutFace>{{1, 0, 6}}));
  EXPECT_EQ(ok(g.cut_edges({1, 0}, second, CutKind::Chamfer, 1.0, false)), (std::vector<CutFace>{{1, 0, 11}}));
  EXPECT_EQ(ok(g.cut_edges({1, 0}, third, CutKind::Fillet, 1.0, false)), (std::vector<CutFace>{{1, 0, 16}}));
  const std::vector<std::string>& roles = g.state().solid_info[0].roles;
  // Only named roles are written, so the list ends at the fillet's role 16, giving 17 entries.
  ASSERT_EQ(roles.size(), 17u);
  EXPECT_EQ(roles[6], "chamfer0");
  EXPECT_EQ(roles[11], "chamfer1");
  EXPECT_EQ(roles[16], "fillet0");
  // The tools' other faces have no names.
  EXPECT_EQ(roles[7], "");
  EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 6), kBoxRoles);
  EXPECT_TRUE(closed(g.state().scene.solids[0]));
  const double fillet = 10.0 * (1.0 - kPi / 4.0);
  // Two chamfers take 5 each, leaving 990; the faceted fillet removes at least the exact spandrel.
  EXPECT_LE(volume(g.state().scene.solids[0]), 990.0 - fillet);
  EXPECT_GE(volume(g.state().scene.solids[0]), 990.0 - fillet - 10.0 * (kPi / 2.0) * 0.01);
}

TEST(CutEdges, AFilletOnEveryEdgeOfTheBoxGivesTwelveNamedRolesAndMeshes) {
  Geometry g = box_builder();
  const EdgePick all[] = {EdgePick::all()};
  const auto faces = ok(g.cut_edges({1, 0}, all, CutKind::Fillet, 1.0, false));
  ASSERT_EQ(faces.size(), 12u);
  std::set<std::uint32_t> roles;
  for (std::size_t k = 0; k < faces.size(); ++k) {
    EXPECT_EQ(faces[k].region, 1u);
    EXPECT_EQ(faces[k].index, 0u);
    roles.insert(faces[k].role);
    // The fillet names follow the order of the returned faces: fillet0 to fillet11.
    EXPECT_EQ(g.state().solid_info[0].roles.at(faces[k].role), "fillet" + std::to_string(k));
  }
  EXPECT_EQ(roles.size(), 12u);
  const double cut = volume(g.state().scene.solids[0]);
  // Twelve spandrels would remove about 25.8. The 0.8 factor leaves room for overlaps at the
  // corners, where three fillets meet.
  EXPECT_LT(cut, 1000.0 - 12 * 10.0 * (1.0 - kPi / 4.0) * 0.8);
  const Mesh m = ok(g.mesh(MeshOptions{}));
  ASSERT_FALSE(m.mesh.tets.empty());
  // The tets of region 1 are checked against the faceted solid's volume to within 1%.
  EXPECT_NEAR(mesh_volume(m.mesh, 1), cut, 0.01 * cut);
}

TEST(CutEdges, AChamferedBoxMeshesWithTheCutVolume) {
  Geometry g = box_builder();
  const EdgePick picks[] = {EdgePick::between(kTop, kBack)};
  ok(g.cut_edges({1, 0}, picks, CutKind::Chamfer, 1.0, false));
  const Mesh m = ok(g.mesh(MeshOptions{}));
  // Every face of a chamfer is planar, so the mesh keeps the cut volume to 1e-9.
  EXPECT_NEAR(mesh_volume(m.mesh, 1), 995.0, 1e-9);
  // The chamfer face is a face of the model with its own role.
  bool on_chamfer = false;
  // Checks that at least one mesh face lies on surface 6 and that role 6 carries the name
  // "chamfer0".
  for (const auto& f : m.mesh.faces) on_chamfer |= m.labels.solids[0].roles.at(6) == "chamfer0" && f.surface == 6;
  EXPECT_TRUE(on_chamfer);
}

TEST(CutEdges, AVoidCutAddsTheRemovedPiecesAsVoidsAndLeavesTheSolidAlone) {
  Geometry g = box_builder();
  const Faceted before = g.state().scene.solids[0];
  const EdgePick picks[] = {EdgePick::between(kTop, kBack), EdgePick::between(kBottom, kFront)};
  const auto faces = ok(g.cut_edges({1, 0}, picks, CutKind::Chamfer, 1.0, true));
  // With a void cut, each piece becomes its own solid, 1 and 2, in region 0, and each has its cut
  // face as role 6.
  EXPECT_EQ(faces, (std::vector<CutFace>{{0, 1, 6}, {0, 2, 6}}));
  const GeometryState& s = g.state();
  EXPECT_EQ(s.scene.solids[0].tris, before.tris);
  EXPECT_EQ(s.solid_info[0].roles, kBoxRoles);
  ASSERT_EQ(s.scene.solids.size(), 3u);
  EXPECT_EQ(s.scene.regions, (std::vector<std::uint32_t>{1, 0, 0}));
  EXPECT_EQ(s.scene.last_region, 1u);
  // The pieces carry the box's roles plus an unnumbered "chamfer" name.
  std::vector<std::string> piece_roles = kBoxRoles;
  piece_roles.push_back("chamfer");
  for (std::uint32_t i : {1u, 2u}) {
    EXPECT_EQ(s.solid_info[i], (SolidInfo{piece_roles, std::nullopt, 0}));
    EXPECT_NEAR(volume(s.scene.solids[i]), 5.0, 1e-9);
  }
  // The voids carve the pieces out of the box when it is meshed.
  const Mesh m = ok(g.mesh(MeshOptions{}));
  // Both voids carve 5 from the box when it is meshed: 1000 − 2·5 = 990.
  EXPECT_NEAR(mesh_volume(m.mesh, 1), 990.0, 1e-9);
}

TEST(CutEdges, ARimOfACylinderTakesARingFilletOrChamfer) {
  // Radius 5, height 4: roles side, top, bottom; the top rim is between roles 0 and 1.
  const Faceted cylinder = ok(geom::frustum({0, 0, 0}, {0, 0, 4}, 48, 5.0, 5.0));
  for (const CutKind kind : {CutKind::Chamfer, CutKind::Fillet}) {
    Geometry g;
    ok(g.add_faceted(cylinder, {"side", "top", "bottom"}, std::nullopt, false));
    const EdgePick rim[] = {EdgePick::between(0, 1)};
    const EdgeCut cut = ok(cut_edges(*ok(g.model()), 0, 1, cylinder, rim, kind, 1.0, std::nullopt));
    // Role 3 comes right after the cylinder's three roles.
    EXPECT_EQ(cut.roles, (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(closed(cut.cut));
    ASSERT_EQ(cut.removed.size(), 1u);
    EXPECT_NEAR(volume(cut.cut) + volume(cut.removed[0]), volume(cylinder), 1e-9);
    // The removed ring, by Pappus: the profile's area turned about the axis at its
    // centroid, the 48-gon's rim a little inside the circle.
    const double removed = volume(cut.removed[0]);
    if (kind == CutKind::Chamfer) {
      // The triangle's area is 0.5, and its centroid sits 1/3 in from the rim, so it turns at a
      // radius of 5 − 1/3.
      EXPECT_NEAR(removed, 0.5 * 2 * kPi * (5.0 - 1.0 / 3.0), 0.05 * removed);
      EXPECT_NE(cut.cut.surfaces.at(3).as<geom::SurfaceKind::Cone>(), nullptr);
    } else {
      const double area = 1.0 - kPi / 4.0;
      // This is the spandrel's centroid distance from the rim, about 0.223; the 5% tolerance
      // covers the 48-gon's rim.
      const double from_rim = (10.0 - 3.0 * kPi) / (3.0 * (4.0 - kPi));
      EXPECT_NEAR(removed, area * 2 * kPi * (5.0 - from_rim), 0.05 * removed);
      const auto* torus = cut.cut.surfaces.at(3).as<geom::SurfaceKind::Torus>();
      ASSERT_NE(torus, nullptr);
      // The torus's tube centre circle lies at 5 − 1 = 4 from the axis, and its tube radius is the
      // fillet size 1.
      EXPECT_NEAR(torus->major_radius, 4.0, 1e-9);
      EXPECT_NEAR(torus->minor_radius, 1.0, 1e-9);
    }
  }
}

TEST(CutEdges, TheRegionsSizeElseTheGlobalSizeBoundsTheFilletsFacets) {
  // The facets of the fillet face, with the global size and the size of the box's region.
  auto facets = [](std::optional<double> global, std::optional<double> region) {
    Geometry g = ok(Geometry::make(global, std::nullopt));
    add_box(g, {0, 0, 0}, {10, 10, 10}, region);
    const EdgePick edge[] = {EdgePick::between(kTop, kBack)};
    ok(g.cut_edges({1, 0}, edge, CutKind::Fillet, 1.0, false));
    const auto& surfaces = g.state().scene.solids[0].tri_surface;
    return std::count(surfaces.begin(), surfaces.end(), 6u);
  };
  const auto coarse = facets(std::nullopt, std::nullopt);
  const auto fine = facets(0.05, std::nullopt);
  EXPECT_GT(fine, 2 * coarse);
  // A region size overrides the global one in both directions: it refines with 0.05 and coarsens
  // with 1.0.
  EXPECT_EQ(facets(1.0, 0.05), fine);
  EXPECT_EQ(facets(0.05, 1.0), coarse);
}

TEST(CutEdges, TheSolidsRegionInTheBuilderDecidesNotTheOneInTheCall) {
  Geometry g;
  add_box(g, {0, 0, 0}, {10, 10, 10});
  add_box(g, {20, 0, 0}, {30, 10, 10});
  const SolidRef both[] = {{1, 0}, {2, 1}};
  // The union puts both boxes in region 1, so solid 1's tuple {2, 1} is stale.
  ok(g.unite(both));
  // The second box's tuple still says region 2, which no solid has any more.
  const EdgePick picks[] = {EdgePick::between(kTop, kBack)};
  // The returned face carries region 1, the builder's region for solid 1, and not the 2 in the
  // call.
  EXPECT_EQ(ok(g.cut_edges({2, 1}, picks, CutKind::Chamfer, 1.0, false)), (std::vector<CutFace>{{1, 1, 6}}));
  EXPECT_NEAR(volume(g.state().scene.solids[1]), 995.0, 1e-9);
  // A void named with a material region is still a void.
  add_box(g, {40, 0, 0}, {50, 10, 10}, std::nullopt, true);
  EXPECT_EQ(error_of(g.cut_edges({1, 2}, picks, CutKind::Chamfer, 1.0, false)), "a void has no edges to cut");
}

// A builder, a cut on it, and the message it must fail with.
struct Refusal {
  // scene is a factory, so each run of a case starts from a fresh builder.
  const char* name;
  std::function<Geometry()> scene;
  SolidRef solid;
  std::vector<EdgePick> picks;
  CutKind kind;
  double size;
  std::string message;
};

// The L-shaped prism: its inner edge at (4, 4) lies between side roles 4 and 5.
Geometry l_prism() {
  // The reflex corner at (4, 4) makes the edge between side roles 4 and 5 concave.
  const std::vector<geom::Point2> l{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}};
  Geometry g;
  ok(g.add_faceted(ok(geom::extrude_polygon(l, {}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5})), {}, std::nullopt,
                   false));
  return g;
}

// Half a cylinder of radius 5 along z: roles flat side, curved side, bottom, top.
Geometry half_cylinder() {
  using geom::ProfileEdge;
  const std::vector<geom::Point2> pts{{-5, 0}, {5, 0}};
  const std::vector<ProfileEdge> edges{ProfileEdge{ProfileEdge::Line{}}, ProfileEdge{ProfileEdge::Arc{1.0}}};
  Geometry g;
  ok(g.add_faceted(
      ok(geom::extrude_profile(pts, edges, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 10}, std::nullopt, 0.01)), {},
      std::nullopt, false));
  return g;
}

Geometry cylinder() {
  Geometry g;
  // Radius 5, so a fillet of size 6 on the rim would pass the axis.
  ok(g.add_faceted(ok(geom::frustum({0, 0, 0}, {0, 0, 4}, 48, 5.0, 5.0)), {}, std::nullopt, false));
  return g;
}

// A box and a void box beside it.
Geometry box_and_void() {
  Geometry g = box_builder();
  add_box(g, {20, 0, 0}, {21, 1, 1}, std::nullopt, true);
  return g;
}

// Two boxes of one region that meet along the line x = y = 1 only.
Geometry boxes_on_one_edge() {
  Geometry g;
  add_box(g, {0, 0, 0}, {1, 1, 1});
  // The boxes touch only along x = y = 1, so that edge carries four faces.
  add_box(g, {1, 1, 0}, {2, 2, 1});
  const SolidRef both[] = {{1, 0}, {2, 1}};
  ok(g.unite(both));
  return g;
}

Geometry unassembled() {
  Geometry g = box_builder();
  // The second solid (index 1) holds a NaN, so the model cannot be built at all.
  ok(g.add_faceted(broken_box(), {}, std::nullopt, false));
  return g;
}

// size_before_picks shows the size is checked before the empty pick list: it gets the size
// message, not "no edge matches".
const Refusal kRefusals[] = {
    {"zero_size", box_builder, {1, 0}, {EdgePick::all()}, CutKind::Chamfer, 0.0, "chamfer size 0 must be positive"},
    {"negative_size", box_builder, {1, 0}, {EdgePick::all()}, CutKind::Fillet, -1.0, "fillet size -1 must be positive"},
    {"nan_size", box_builder, {1, 0}, {EdgePick::all()}, CutKind::Chamfer, kNaN, "chamfer size NaN must be positive"},
    {"infinite_size", box_builder, {1, 0}, {EdgePick::all()}, CutKind::Fillet, kInf, "fillet size inf must be finite"},
    {"size_before_picks", box_builder, {1, 0}, {}, CutKind::Fillet, -0.5, "fillet size -0.5 must be positive"},
    {"no_picks", box_builder, {1, 0}, {}, CutKind::Fillet, 1.0, "fillet: no edge matches"},
    {"equal_roles", box_builder, {1, 0}, {EdgePick::between(1, 1)}, CutKind::Chamfer, 1.0, "chamfer: no edge matches"},
    {"unknown_role", box_builder, {1, 0}, {EdgePick::of(99)}, CutKind::Fillet, 1.0, "fillet: no edge matches"},
    {"other_solid_absent", box_builder, {1, 0}, {EdgePick::with(1, 7, 3)}, CutKind::Chamfer, 1.0,
     "chamfer: no edge matches"},
    {"void", box_and_void, {0, 1}, {EdgePick::all()}, CutKind::Chamfer, 1.0, "a void has no edges to cut"},
    {"no_solid", box_builder, {1, 99}, {EdgePick::all()}, CutKind::Chamfer, 1.0, "no solid 99"},
    {"concave", l_prism, {1, 0}, {EdgePick::between(4, 5)}, CutKind::Chamfer, 1.0,
     "chamfer: the edge between faces [(0, 4), (0, 5)] (solid, role): it is not convex; the cut would add material"},
    {"straight_on_a_cylinder", half_cylinder, {1, 0}, {EdgePick::between(0, 1)}, CutKind::Fillet, 1.0,
     "fillet: the edge between faces [(0, 0), (0, 1)] (solid, role): a straight edge takes one between two planes"},
    {"past_the_axis", cylinder, {1, 0}, {EdgePick::between(0, 1)}, CutKind::Fillet, 6.0,
     "fillet: the edge between faces [(0, 0), (0, 1)] (solid, role): the cut reaches past the axis"},
    {"four_faces", boxes_on_one_edge, {1, 0}, {EdgePick::all()}, CutKind::Chamfer, 0.1,
     "chamfer: the edge between faces [(0, 3), (0, 5), (1, 2), (1, 4)] (solid, role) does not bound the solid on "
     "two faces"},
    {"unassembled", unassembled, {1, 0}, {EdgePick::all()}, CutKind::Chamfer, 1.0,
     "solid 1 does not assemble: a coordinate is not finite"},
};

class CutRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CutRefusal, FailsWithItsMessageAndChangesNothing) {
  const Refusal& r = GetParam();
  // Every refusal is tried both as a material cut and as a void cut, and must give the same
  // message.
  for (const bool is_void : {false, true}) {
    Geometry g = r.scene();
    const GeometryState before = g.state();
    const auto model = g.model();
    EXPECT_EQ(error_of(g.cut_edges(r.solid, r.picks, r.kind, r.size, is_void)), r.message);
    EXPECT_EQ(g.state().scene.solids.size(), before.scene.solids.size());
    for (std::size_t i = 0; i < before.scene.solids.size(); ++i) {
      // Bitwise comparison, so the NaN coordinates of the unassembled scene compare equal.
      EXPECT_TRUE(same_bits(g.state().scene.solids[i].tris, before.scene.solids[i].tris)) << i;
    }
    EXPECT_EQ(g.state().solid_info, before.solid_info);
    EXPECT_EQ(g.state().scene.regions, before.scene.regions);
    // When the model fails to build, as for the unassembled scene, there is no model to compare.
    if (model) {
      EXPECT_EQ(ok(g.model()), *model);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, CutRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CutEdges, TheCutDoesNotDependOnTheThreadCount) {
  auto run = [](std::size_t threads) {
    // ThreadLimit caps the worker count for the lifetime of this scope.
    ThreadLimit limit(threads);
    Geometry g = box_builder();
    const EdgePick all[] = {EdgePick::all()};
    return ok(cut_edges(*ok(g.model()), 0, 1, g.state().scene.solids[0], all, CutKind::Fillet, 1.5, 1.0));
  };
  const EdgeCut one = run(1);
  const EdgeCut many = run(4);
  // The results for one and four threads must match exactly, not just within a tolerance.
  EXPECT_EQ(one.cut.tris, many.cut.tris);
  EXPECT_EQ(one.cut.tri_surface, many.cut.tri_surface);
  EXPECT_EQ(one.roles, many.roles);
  ASSERT_EQ(one.removed.size(), many.removed.size());
  for (std::size_t i = 0; i < one.removed.size(); ++i) EXPECT_EQ(one.removed[i].tris, many.removed[i].tris);
}

}  // namespace
}  // namespace tolvex::front
