// Periodic classes of edges, the periodic point index, and periodic face pairs meshed
// through the boundary rounds.

#include "tet/surface/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/edits.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using geom::vec::add;
using geom::vec::norm;
using geom::vec::sub;
using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;

// Edges by their polylines (closed when the first point is repeated last), one face per
// group of edges; what the classes read of a model.
struct Edges {
  brep::Brep brep;
  std::vector<std::optional<curve::PolylineCurve>> curves;
  std::vector<std::vector<std::size_t>> face_edges;

  Edges(const std::vector<std::vector<V3>>& lines, std::vector<std::vector<std::size_t>> faces)
      : face_edges(std::move(faces)) {
    for (std::uint32_t e = 0; e < lines.size(); ++e) {
      brep::Edge edge;
      edge.points = lines[e];
      const bool closed = lines[e].front() == lines[e].back();
      edge.start = 2 * e;
      edge.end = closed ? 2 * e : 2 * e + 1;
      brep.edges.push_back(edge);
      curves.push_back(curve::PolylineCurve::make(lines[e]));
    }
    brep.faces.resize(face_edges.size());
  }
  Classes classes(const std::vector<PeriodicPair>& pairs, double extent = 10.0) const {
    return Classes::make(pairs, face_edges, curves, brep, extent);
  }
};

// The regular n-gon of radius 1 about the z axis at height z, from corner `first` on,
// counterclockwise or not, closed.
std::vector<V3> ngon(int n, double z, int first, bool ccw = true) {
  std::vector<V3> pts;
  for (int k = 0; k <= n; ++k) {
    const double a = 2 * kPi * (first + (ccw ? k : -k)) / n;
    pts.push_back({std::cos(a), std::sin(a), z});
  }
  pts.back() = pts.front();
  return pts;
}

TEST(Classes, MatchOpenEdgesEitherWayAndOnlyWithinTheTolerance) {
  struct Case {
    const char* name;
    std::vector<V3> slave;
    std::optional<EdgeClass> want;  // of the slave edge 1; none: no class
  };
  // In a model 10 long the tolerance is 1e-6.
  const std::vector<Case> cases = {
      {"along", {{0, 1, 0}, {0.5, 1, 0}, {1, 1, 0}}, EdgeClass{0, 1.0, 0.0, EdgeClass::Open}},
      {"against", {{1, 1, 0}, {0.5, 1, 0}, {0, 1, 0}}, EdgeClass{0, -1.0, 1.0, EdgeClass::Open}},
      {"within", {{0, 1 + 5e-7, 0}, {1, 1 + 5e-7, 0}}, EdgeClass{0, 1.0, 0.0, EdgeClass::Open}},
      {"longer", {{0, 1, 0}, {1 + 2e-6, 1, 0}}, std::nullopt},
      {"aside", {{0, 1 + 2e-6, 0}, {1, 1 + 2e-6, 0}}, std::nullopt},
      {"bent", {{0, 1, 0}, {0.5, 1, 0.001}, {1, 1, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Edges edges({{{0, 0, 0}, {0.25, 0, 0}, {1, 0, 0}}, c.slave}, {{0}, {1}});
    const Classes classes = edges.classes({{{0, 1, 0}, 0, 1}});
    EXPECT_EQ(classes.validate(2, 2), std::nullopt) << c.name;
    EXPECT_EQ(classes.faces[1], (FaceClass{0, {0, 1, 0}})) << c.name;
    EXPECT_FALSE(classes.faces[0].has_value()) << c.name;
    if (!c.want) {
      EXPECT_EQ(classes.edges[0].kind, EdgeClass::None) << c.name;
      EXPECT_EQ(classes.edges[1].kind, EdgeClass::None) << c.name;
      EXPECT_FALSE(classes.any_edge_class());
      continue;
    }
    EXPECT_EQ(classes.edges[0], (EdgeClass{0, 1.0, 0.0, EdgeClass::Open})) << c.name;
    const EdgeClass& got = classes.edges[1];
    EXPECT_EQ(got.target, c.want->target) << c.name;
    EXPECT_EQ(got.scale, c.want->scale) << c.name;
    EXPECT_NEAR(got.offset, c.want->offset, 1e-6) << c.name;
    EXPECT_EQ(got.kind, c.want->kind) << c.name;
  }
}

// The points of a closed edge's chain: its vertex and its samples.
std::vector<V3> chain_points(const curve::PolylineCurve& c, const std::vector<double>& samples) {
  std::vector<V3> out{c.point_at(0)};
  for (const double t : samples) out.push_back(c.point_at(t));
  return out;
}

TEST(Classes, SyncGivesEveryClosedEdgeOfAClassTheSamePointsMoved) {
  // Two 16-gons a shift of 2 apart, the slave starting a quarter turn later (or running
  // the other way from there). The slave's vertex must become a sample of the root and
  // the root's vertex a sample of the slave, or the slave's mesh, copied from the
  // master's, would miss a point of its own chain.
  for (const bool ccw : {true, false}) {
    const Edges edges({ngon(16, 0, 0), ngon(16, 2, 4, ccw)}, {{0}, {1}});
    const Classes classes = edges.classes({{{0, 0, 2}, 0, 1}});
    const double l = edges.curves[0]->length();
    ASSERT_EQ(classes.edges[1].kind, EdgeClass::Closed);
    EXPECT_EQ(classes.edges[1].target, 0u);
    EXPECT_EQ(classes.edges[1].scale, ccw ? 1.0 : -1.0);
    EXPECT_NEAR(classes.edges[1].offset, ccw ? 0.75 * l : 0.25 * l, 1e-9);
    std::vector<std::vector<double>> samples = {{l / 3, 2 * l / 3}, {0.1}};
    classes.sync(samples, edges.curves, [](std::vector<double>& s, double length) { clean_samples(s, length, 1e-8); });
    EXPECT_EQ(samples[0].size(), 3u);
    expect_same_points_moved(chain_points(*edges.curves[0], samples[0]), chain_points(*edges.curves[1], samples[1]),
                             {0, 0, 2}, 1e-9, ccw ? "counterclockwise" : "clockwise");
  }
}

TEST(Classes, AChainOfCopiesIsOneClassRootedAtItsSmallestEdge) {
  // Face 0 holds edge 2, face 1 edge 0, face 2 edge 1; pairs 0 -> 1 and 1 -> 2 (against).
  const Edges edges({{{0, 1, 0}, {2, 1, 0}}, {{2, 2, 0}, {0, 2, 0}}, {{0, 0, 0}, {2, 0, 0}}}, {{2}, {0}, {1}});
  const Classes classes = edges.classes({{{0, 1, 0}, 0, 1}, {{0, 1, 0}, 1, 2}});
  EXPECT_EQ(classes.validate(3, 3), std::nullopt);
  EXPECT_EQ(classes.edges[0], (EdgeClass{0, 1.0, 0.0, EdgeClass::Open}));
  EXPECT_EQ(classes.edges[2], (EdgeClass{0, 1.0, 0.0, EdgeClass::Open}));
  EXPECT_EQ(classes.edges[1], (EdgeClass{0, -1.0, 2.0, EdgeClass::Open}));
  EXPECT_EQ(classes.faces[1], (FaceClass{0, {0, 1, 0}}));
  EXPECT_EQ(classes.faces[2], (FaceClass{1, {0, 1, 0}}));
  std::vector<std::vector<double>> samples = {{0.5, 1.5}, {0.2}, {}};
  classes.sync(samples, edges.curves, [](std::vector<double>& s, double length) { clean_samples(s, length, 1e-8); });
  EXPECT_EQ(samples, (std::vector<std::vector<double>>{{0.5, 1.5}, {0.5, 1.5}, {0.5, 1.5}}));
  // A sample asked on a member goes to the root, at the root's arc length.
  EXPECT_EQ(classes.carry(1, 0.25, edges.curves), (std::pair<std::size_t, double>{0, 1.75}));
  EXPECT_EQ(classes.carry(2, 0.25, edges.curves), (std::pair<std::size_t, double>{0, 0.25}));
  EXPECT_EQ(classes.members_of(std::vector<std::size_t>{0}), (std::vector<std::size_t>{0, 1, 2}));
  const Classes none = Classes::none(3, 3);
  EXPECT_EQ(none.carry(1, 0.25, edges.curves), (std::pair<std::size_t, double>{1, 0.25}));
  EXPECT_TRUE(none.members_of(std::vector<std::size_t>{0, 1}).empty());
}

TEST(Classes, ACarriedSampleOnAClosedMemberWrapsAroundTheRoot) {
  const Edges edges({ngon(16, 0, 0), ngon(16, 2, 4)}, {{0}, {1}});
  const Classes classes = edges.classes({{{0, 0, 2}, 0, 1}});
  const double l = edges.curves[1]->length();
  // The member's arc length 0.1 L lies at 0.1 L - 0.75 L, that is 0.35 L, on the root.
  const auto [root, at] = classes.carry(1, 0.1 * l, edges.curves);
  EXPECT_EQ(root, 0u);
  EXPECT_NEAR(at, 0.35 * l, 1e-12);
}

TEST(Classes, ValidateNamesTheFirstBrokenInvariant) {
  const Edges edges({{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}}}, {{0}, {1}});
  const Classes good = edges.classes({{{0, 1, 0}, 0, 1}});
  struct Case {
    const char* want;
    void (*spoil)(Classes&);
  };
  const std::vector<Case> cases = {
      {"1 edge classes for 2 edges", [](Classes& c) { c.edges.pop_back(); }},
      {"edge 1 follows edge 5 of 2", [](Classes& c) { c.edges[1].target = 5; }},
      {"edge 0 follows edge 1, which is no root", [](Classes& c) { c.edges[0].target = 1; }},
      {"edge 1 has scale 0.5", [](Classes& c) { c.edges[1].scale = 0.5; }},
      {"face 1 copies face 7 of 2", [](Classes& c) { c.faces[1]->original = 7; }},
  };
  for (const Case& c : cases) {
    Classes spoilt = good;
    c.spoil(spoilt);
    EXPECT_EQ(spoilt.validate(2, 2), std::optional<std::string>(c.want));
  }
}

TEST(PointIndex, FindsTheFirstPointWithinTheToleranceInScanOrder) {
  const std::vector<Point> points = {{1.0, 1.0, 1.0}, {0.95, 1.0, 1.0}, {1.02, 1.0, 1.0}, {1.0, 1.0, 1.0}};
  const PointIndex index = PointIndex::over(points, 0.1);
  // Point 1 lies in the cell before point 0's on x, so it is met first.
  EXPECT_EQ(index.find({1.0, 1.0, 1.0}, points, 0.06), 1u);
  EXPECT_EQ(index.find({1.0, 1.0, 1.0}, points, 0.01), 0u);
  EXPECT_EQ(index.find({1.0, 1.0, 1.0}, points, 0.0), 0u);
  EXPECT_EQ(index.find({1.0, 1.0, 1.0 + 1e-15}, points, 0.0), std::nullopt);
  EXPECT_EQ(index.find({1.021, 1.0, 1.0}, points, 0.002), 2u);
  EXPECT_EQ(index.find({5.0, 5.0, 5.0}, points, 1.0), std::nullopt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(index.find({nan, 1.0, 1.0}, points, 1.0), std::nullopt);
  EXPECT_EQ(PointIndex::over({}, 0.1).find({0, 0, 0}, points, 1.0), std::nullopt);
}

struct Meshed {
  std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> result;
  std::size_t edges = 0;
};

Meshed keep_periodic(const brep::Model& model, MeshParams params, const RoundSteps& steps = default_steps()) {
  const DomainTree tree = build_sizing_domain(model, params);
  return {boundary_keeping(model, tree, params, steps), model.brep.edges.size()};
}

std::uint32_t id(std::size_t f) { return static_cast<std::uint32_t>(f); }

TEST(PeriodicFaces, GiveASlaveTheMastersPointsMovedByTheShift) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const std::size_t x0 = faces_on_plane(*model, 0, 0.0).at(0);
  const std::size_t x1 = faces_on_plane(*model, 0, 1.0).at(0);
  struct Case {
    std::size_t master;
    std::size_t slave;
    V3 shift;
  };
  for (const Case& c : {Case{x0, x1, {1, 0, 0}}, Case{x1, x0, {-1, 0, 0}}}) {
    MeshParams params = sized(0.25);
    // Fine near the master only: the slave takes the master's mesh, not its own sizes.
    params.size_points.push_back({c.master == x0 ? V3{0, 0.3, 0.3} : V3{1, 0.3, 0.3}, 0.08});
    params.periodic.push_back({c.shift, id(c.master), id(c.slave)});
    const Meshed run = keep_periodic(*model, params);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
    const Boundary& b = run.result->first;
    EXPECT_EQ(unmatched_edges(*model, b), 0u);
    EXPECT_EQ(b.face_tris[c.slave].size(), b.face_tris[c.master].size());
    EXPECT_GT(b.face_tris[c.master].size(), 32u);  // finer than the 0.25 elsewhere
    expect_same_points_moved(corner_points(b, c.master), corner_points(b, c.slave), c.shift, 1e-12, "slave");
  }
}

TEST(PeriodicFaces, FollowAChainOfCopiesWhateverTheFaceOrder) {
  // Two boxes side by side along x: faces at x = 0, 1 (between the regions) and 2.
  const auto model = model_of({{geom::solid_box({0, 0, 0}, {1, 1, 1}).value(), 1},
                               {geom::solid_box({1, 0, 0}, {2, 1, 1}).value(), 2}});
  const std::size_t x0 = faces_on_plane(*model, 0, 0.0).at(0);
  const std::size_t x1 = faces_on_plane(*model, 0, 1.0).at(0);
  const std::size_t x2 = faces_on_plane(*model, 0, 2.0).at(0);
  struct Case {
    std::size_t first, second, third;
    double step;
  };
  bool copy_before_original = false;
  for (const Case& c : {Case{x0, x1, x2, 1.0}, Case{x2, x1, x0, -1.0}}) {
    copy_before_original = copy_before_original || c.third < c.second;
    MeshParams params = sized(0.3);
    params.periodic = {{{c.step, 0, 0}, id(c.first), id(c.second)}, {{c.step, 0, 0}, id(c.second), id(c.third)}};
    const Meshed run = keep_periodic(*model, params);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
    const Boundary& b = run.result->first;
    EXPECT_EQ(unmatched_edges(*model, b, 1), 0u);
    EXPECT_EQ(unmatched_edges(*model, b, 2), 0u);
    expect_same_points_moved(corner_points(b, c.first), corner_points(b, c.second), {c.step, 0, 0}, 1e-12, "second");
    expect_same_points_moved(corner_points(b, c.first), corner_points(b, c.third), {2 * c.step, 0, 0}, 1e-12,
                             "third");
  }
  EXPECT_TRUE(copy_before_original);  // one of the two chains numbers a copy before its original
}

TEST(PeriodicFaces, FailWhenASlaveCannotMatchItsOriginal) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const std::size_t x0 = faces_on_plane(*model, 0, 0.0).at(0);
  const std::size_t x1 = faces_on_plane(*model, 0, 1.0).at(0);
  struct Case {
    const char* name;
    std::vector<PeriodicPair> pairs;
    std::size_t face;
  };
  const std::vector<Case> cases = {
      {"wrong shift", {{{1, 0.1, 0}, id(x0), id(x1)}}, x1},
      {"each the copy of the other", {{{1, 0, 0}, id(x0), id(x1)}, {{-1, 0, 0}, id(x1), id(x0)}}, std::min(x0, x1)},
  };
  for (const Case& c : cases) {
    MeshParams params = sized(0.5);
    params.periodic = c.pairs;
    const Meshed run = keep_periodic(*model, params);
    ASSERT_FALSE(run.result.has_value()) << c.name;
    EXPECT_EQ(run.result.error(), BoundaryError(BoundaryError::Periodic{id(c.face)})) << c.name;
  }
}

TEST(PeriodicFaces, TakeASampleAskedOnASlaveEdgeOnTheMasterToo) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const std::size_t x0 = faces_on_plane(*model, 0, 0.0).at(0);
  const std::size_t x1 = faces_on_plane(*model, 0, 1.0).at(0);
  MeshParams params = sized(0.5);
  params.periodic = {{{1, 0, 0}, id(x0), id(x1)}};
  const DomainTree tree = build_sizing_domain(*model, params);
  const Rounds rounds = Rounds::make(*model, tree, params);
  // A slave edge that is no root: the master's partner has the smaller id or not, either
  // way the sample must reach both.
  const std::size_t edge = rounds.face_edges[x1].at(0);
  const double at = 0.3 * rounds.curves[edge]->length();
  RoundSteps steps = default_steps();
  auto asked = std::make_shared<std::atomic<int>>(0);
  steps.mesh_face = [=](const FaceInputs& in) -> std::expected<FaceOut, BoundaryError> {
    if (in.face == x0 && asked->fetch_add(1) == 0) {
      return std::unexpected(BoundaryError::Samples{{{static_cast<std::uint32_t>(edge), at}}});
    }
    return mesh_face(in);
  };
  const Meshed run = keep_periodic(*model, params, steps);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  const Boundary& b = run.result->first;
  EXPECT_EQ(unmatched_edges(*model, b), 0u);
  const V3 want = rounds.curves[edge]->point_at(at);
  bool on_slave = false;
  bool on_master = false;
  for (const auto v : b.chains[edge]) on_slave = on_slave || norm(sub(b.points[v], want)) < 1e-12;
  for (const auto& p : corner_points(b, x0)) on_master = on_master || norm(sub(add(p, {1, 0, 0}), want)) < 1e-12;
  EXPECT_TRUE(on_slave);
  EXPECT_TRUE(on_master);
  expect_same_points_moved(corner_points(b, x0), corner_points(b, x1), {1, 0, 0}, 1e-12, "slave");
}

TEST(PeriodicFaces, MeshCurvedFacesAgainRatherThanSplitThemInPlace) {
  // The caps of a cylinder paired along its axis: their circles form a closed class, and
  // a missing segment on the top circle remeshes the wall instead of splitting it, so
  // that the slave cap can still be made from the master's mesh.
  const auto model = model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 1, 1).value(), 1}});
  const std::size_t bottom = faces_on_plane(*model, 2, 0.0).at(0);
  const std::size_t top = faces_on_plane(*model, 2, 1.0).at(0);
  MeshParams params = sized(0.3);
  params.periodic = {{{0, 0, 1}, id(bottom), id(top)}};
  const DomainTree tree = build_sizing_domain(*model, params);
  const Rounds rounds = Rounds::make(*model, tree, params);
  const std::size_t rim = rounds.face_edges[top].at(0);
  ASSERT_EQ(rounds.classes.edges[rim].kind, EdgeClass::Closed);

  RoundSteps steps = default_steps();
  auto checks = std::make_shared<std::atomic<int>>(0);
  const RegionCheck check = steps.check_region;
  steps.check_region = [=](const Boundary& b, const brep::Brep& br, std::uint32_t r, std::optional<volume::Kept> k) {
    auto result = check(b, br, r, std::move(k));
    if (checks->fetch_add(1) == 0) result.first.missing.push_back({b.chains[rim][0], b.chains[rim][1]});
    return result;
  };
  auto edits = std::make_shared<std::vector<Edited>>();
  steps.edit = [edits](const Boundary& b, const Missed& missed, Rounds& r) {
    edits->push_back(round_edits(b, missed, r));
    return edits->back();
  };
  const Meshed run = keep_periodic(*model, params, steps);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  ASSERT_EQ(edits->size(), 1u);
  EXPECT_TRUE(edits->front().edited.empty());
  std::vector<std::size_t> all(model->brep.faces.size());
  for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
  EXPECT_EQ(edits->front().faces, all);  // the wall and both caps
  const Boundary& b = run.result->first;
  EXPECT_EQ(unmatched_edges(*model, b), 0u);
  EXPECT_EQ(b.chains[rim].size(), rounds.samples[rim].size() + 3);
  expect_same_points_moved(corner_points(b, bottom), corner_points(b, top), {0, 0, 1}, 1e-12, "top");
}

}  // namespace
}  // namespace tolvex::tet::surface
