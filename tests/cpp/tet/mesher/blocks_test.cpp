// Block splitting: the work estimate, the planner, the block regions of a cut complex, the
// name tables of a cut model, the parameter remap, meshing a cut model and mapping it back,
// and the rule that meshes a model whole after a failure near a cut.

#include "tet/mesher/blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "exact/log_contents.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/sheet.hpp"
#include "geom/scene/scene.hpp"
#include "platform/parallel.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/mesher/tet_checks.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet {
namespace {

namespace log = exact::log;
using exact::testing::events_of;
using exact::testing::stats_named;
using blocks::Cut;
using blocks::Leaf;
using blocks::Plan;
using blocks::Split;
using surface::testing::step_field;
using surface::testing::uniform_field;
using testing::expect_conforming;
using testing::region_volumes;

double sum(const std::array<double, blocks::kSlabs>& w) {
  double s = 0;
  for (double x : w) s += x;
  return s;
}

TEST(BlockWork, AUniformSizeCountsEightAndAHalfTetrahedraPerCubeOfIt) {
  struct Case {
    Point lo, hi;
    double h;
  };
  for (const Case& k : {Case{{0, 0, 0}, {1, 1, 1}, 0.1}, Case{{-1, 2, 0.5}, {3, 2.5, 0.75}, 0.02},
                        Case{{0, 0, 0}, {10, 1, 1}, 1e-3}}) {
    const DomainTree tree = uniform_field(k.h, k.lo, k.hi);
    const double volume = (k.hi[0] - k.lo[0]) * (k.hi[1] - k.lo[1]) * (k.hi[2] - k.lo[2]);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const auto w = blocks::work(tree, k.lo, k.hi, axis);
      EXPECT_NEAR(sum(w), 8.5 * volume / (k.h * k.h * k.h), 1e-12 * sum(w)) << axis;
      for (double x : w) EXPECT_DOUBLE_EQ(x, w[0]);
    }
  }
  // Sizes that are not positive and finite count nothing.
  for (double h : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(sum(blocks::work(uniform_field(h, {0, 0, 0}, {1, 1, 1}), {0, 0, 0}, {1, 1, 1}, 0)), 0.0);
  }
}

TEST(BlockWork, SlabsFollowTheAxisInIncreasingOrder) {
  // Size 1 where x < 5 and 2 beyond: along x the first half of the slabs counts 8 times
  // more; along y every slab mixes both halves alike.
  const DomainTree tree = step_field(1.0, 2.0);
  const auto wx = blocks::work(tree, {0, 0, 0}, {10, 10, 10}, 0);
  const auto wy = blocks::work(tree, {0, 0, 0}, {10, 10, 10}, 1);
  const double fine = 8.5 * 1000.0 / 2048 * 64;
  for (std::size_t j = 0; j < blocks::kSlabs; ++j) {
    EXPECT_DOUBLE_EQ(wx[j], j < 16 ? fine : fine / 8) << j;
    EXPECT_DOUBLE_EQ(wy[j], 0.5 * (fine + fine / 8)) << j;
  }
}

TEST(BlockPlan, TheTargetIsAQuarterOfAThreadsShareWithinItsBounds) {
  struct Case {
    double total;
    std::size_t threads;
    double target;
  };
  for (const Case& k : {Case{1e7, 8, 250000}, Case{1e7, 64, 100000}, Case{6.4e6, 8, 200000}, Case{6e5, 1, 150000},
                        Case{6e5, 2, 100000}}) {
    EXPECT_EQ(blocks::block_target(k.total, k.threads), k.target) << k.total << " " << k.threads;
  }
}

std::vector<geom::Vec3> corners(const Point& lo, const Point& hi) {
  std::vector<geom::Vec3> out;
  for (int i = 0; i < 8; ++i) out.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  return out;
}

TEST(BlockPlan, AModelEstimatedJustUnderTheThresholdIsMeshedWhole) {
  // The unit cube's box grows by a hundredth of its diagonal on every side.
  const double side = 1 + 2 * 0.01 * std::sqrt(3.0);
  const double volume = side * side * side;
  const auto cube = corners({0, 0, 0}, {1, 1, 1});
  for (const double estimate : {499000.0, 501000.0}) {
    const DomainTree tree = uniform_field(std::cbrt(8.5 * volume / estimate), {0, 0, 0}, {1, 1, 1});
    log::clear();
    const auto plan = Plan::make(cube, tree, 8);
    const log::Contents c = log::take();
    if (estimate < 500000) {
      EXPECT_FALSE(plan.has_value());
      EXPECT_TRUE(stats_named(c, "mesher.cells").empty());
      continue;
    }
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(stats_named(c, "mesher.cells"), std::vector<double>{static_cast<double>(plan->cuts.size() + 1)});
    // The target is 100000 and cells are cut while they reach 200000: the box in two, each
    // half in two again.
    EXPECT_EQ(plan->cuts.size(), 3u);
    EXPECT_EQ(plan->block_count(), 4u);
    EXPECT_NEAR(plan->tol, 1e-9 * std::sqrt(3.0), 1e-20);
  }
  EXPECT_FALSE(Plan::make({}, uniform_field(1e-3, {0, 0, 0}, {1, 1, 1}), 8).has_value());
}

TEST(BlockPlan, ACellWithoutVerticesIsCutAtTheWorkMedianOfItsFirstAxis) {
  // [0, 2] x [0, 1]²: x is the longest side; y and z are tried too, but p50 on x comes first.
  const DomainTree tree = uniform_field(0.1, {0, 0, 0}, {2, 1, 1});
  const Plan plan = blocks::split({}, tree, {0, 0, 0}, {2, 1, 1}, 1e-9, 16000);
  ASSERT_EQ(plan.cuts.size(), 1u);
  EXPECT_EQ(plan.cuts[0].axis, 0u);
  EXPECT_NEAR(plan.cuts[0].pos, 1.0, 1e-12);
  EXPECT_EQ(plan.cuts[0].min, (Point{0, 0, 0}));
  EXPECT_EQ(plan.cuts[0].max, (Point{2, 1, 1}));
  ASSERT_EQ(plan.nodes.size(), 3u);
  EXPECT_EQ(plan.nodes[1], blocks::PlanNode(Leaf{1}));
  EXPECT_EQ(plan.nodes[2], blocks::PlanNode(Leaf{0}));
}

TEST(BlockPlan, TwoCutsGiveThreeBlocksNumberedHighBeforeLow) {
  // Size 0.1 in [0, 2] x [0, 1]²; vertices every 0.1 fill [0, 0.9] x [0, 1]², so that no cut
  // of them clears them by a size, and clearance goes before balance: the box is cut at its
  // work quantile 0.75 (x = 1.5), four sizes clear, rather than at its median, one size
  // clear. The high cell is small enough; the low one is cut at its own quantile 0.75.
  const DomainTree tree = uniform_field(0.1, {0, 0, 0}, {2, 1, 1});
  std::vector<geom::Vec3> grid;
  for (int i = 0; i <= 9; ++i) {
    for (int j = 0; j <= 10; ++j) {
      for (int k = 0; k <= 10; ++k) grid.push_back({0.1 * i, 0.1 * j, 0.1 * k});
    }
  }
  log::clear();
  const Plan plan = blocks::split(grid, tree, {0, 0, 0}, {2, 1, 1}, 1e-9, 5000);
  const log::Contents c = log::take();
  ASSERT_EQ(plan.cuts.size(), 2u);
  EXPECT_EQ(plan.cuts[0].axis, 0u);
  EXPECT_NEAR(plan.cuts[0].pos, 1.5, 1e-12);
  EXPECT_EQ(plan.cuts[0].max, (Point{2, 1, 1}));
  EXPECT_EQ(plan.cuts[1].axis, 0u);
  EXPECT_NEAR(plan.cuts[1].pos, 1.125, 1e-12);
  EXPECT_EQ(plan.cuts[1].min, (Point{0, 0, 0}));
  EXPECT_EQ(plan.cuts[1].max, (Point{plan.cuts[0].pos, 1, 1}));
  EXPECT_EQ(plan.block_count(), 3u);
  EXPECT_EQ(plan.block_at({1.75, 0.5, 0.5}), 0u);
  EXPECT_EQ(plan.block_at({1.3, 0.5, 0.5}), 1u);
  EXPECT_EQ(plan.block_at({0.5, 0.5, 0.5}), 2u);
  // A point on a cut plane belongs below it.
  EXPECT_EQ(plan.block_at({plan.cuts[0].pos, 0.5, 0.5}), 1u);
  const auto cuts = events_of(c, "mesher.blocks");
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].rfind("cut x0 = ", 0), 0u) << cuts[0];
  EXPECT_NE(cuts[0].find(" over [0.0, 0.0, 0.0]..[2.0, 1.0, 1.0]"), std::string::npos) << cuts[0];
}

TEST(BlockPlan, ACellWhoseEveryCandidateIsWithinASizeOfAVertexStaysABlock) {
  // Vertices every 0.01 along the diagonal of the unit cube, size 0.01: no plane across any
  // axis is a size clear of them, although the estimate (about 9 million) is far over the
  // threshold.
  const DomainTree tree = uniform_field(0.01, {0, 0, 0}, {1, 1, 1});
  std::vector<geom::Vec3> diagonal;
  for (int i = 0; i <= 100; ++i) diagonal.push_back({0.01 * i, 0.01 * i, 0.01 * i});
  const Plan plan = blocks::split(diagonal, tree, {0, 0, 0}, {1, 1, 1}, 1e-9, 100);
  EXPECT_TRUE(plan.cuts.empty());
  EXPECT_EQ(plan.nodes, (std::vector<blocks::PlanNode>{Leaf{0}}));
  log::clear();
  EXPECT_FALSE(Plan::make(diagonal, tree, 8).has_value());
  EXPECT_TRUE(stats_named(log::take(), "mesher.cells").empty());
}

TEST(BlockPlan, NoCutPassesThroughTheCoordinateOfAVertexOutsideItsCell) {
  // [0, 4] x [0, 2] x [0, 1], size 0.1; vertices every 0.1 along x from 0 to 1.9 (at y = 1.9)
  // and one at (3, 1, 0.5). The box is cut across x between 1.9 and 3. In the low part the
  // vertices rule out cuts across x, and the work median of y, y = 1, is the coordinate of
  // the vertex in the high part: snapped together by the assembly, the cut would move that
  // vertex. One of the next best candidates of y, its quantiles 0.25 and 0.75 (equal but
  // for rounding), is used instead.
  const DomainTree tree = uniform_field(0.1, {0, 0, 0}, {4, 2, 1});
  std::vector<geom::Vec3> pts;
  for (int i = 0; i <= 19; ++i) pts.push_back({0.1 * i, 1.9, 0.5});
  pts.push_back({3.0, 1.0, 0.5});
  const Plan plan = blocks::split(pts, tree, {0, 0, 0}, {4, 2, 1}, 1e-9, 30000);
  ASSERT_GE(plan.cuts.size(), 2u);
  EXPECT_EQ(plan.cuts[0].axis, 0u);
  EXPECT_NEAR(plan.cuts[0].pos, 2.45, 1e-12);
  EXPECT_EQ(plan.cuts[1].axis, 1u);
  EXPECT_NEAR(std::fabs(plan.cuts[1].pos - 1.0), 0.5, 1e-12) << plan.cuts[1].pos;
  EXPECT_EQ(plan.cuts[1].max[0], plan.cuts[0].pos);
  for (const Cut& c : plan.cuts) EXPECT_FALSE(c.axis == 1 && std::fabs(c.pos - 1.0) <= 1e-9) << c.pos;
}

TEST(BlockPlan, CellsSideBySideWhoseMediansDifferByRoundingCutAtOnePlane) {
  // [0, 20] x [0, 4] x [0, 23]: size 1 below z = 11.5, 2 above it where x < 10 and a hair
  // more where x >= 10. The box is cut across x near 10 and each half across z near its
  // work median, 6.47: the halves' medians differ only in their last digits. Two planes
  // that close leave a step along the x cut that only slivers can fill.
  DomainTree tree;
  tree.min = {0, 0, 0};
  tree.max = {20, 4, 23};
  tree.root.children = std::make_unique<std::array<DomainTree::Node, 8>>();
  for (std::size_t i = 0; i < 8; ++i) (*tree.root.children)[i].size = (i & 4) == 0 ? 1.0 : (i & 1) ? 2.0 + 1e-9 : 2.0;
  const Plan plan = blocks::split({}, tree, tree.min, tree.max, 1e-9, 3000);
  ASSERT_EQ(plan.cuts.size(), 3u);
  EXPECT_EQ(plan.cuts[0].axis, 0u);
  EXPECT_EQ(plan.cuts[1].axis, 2u);
  EXPECT_EQ(plan.cuts[2].axis, 2u);
  EXPECT_EQ(plan.cuts[1].pos, plan.cuts[2].pos);
  EXPECT_NEAR(plan.cuts[1].pos, 6.47, 0.1);
}

TEST(BlockPlan, TheSameVerticesGiveTheSamePlanOnOneThreadAndMany) {
  const DomainTree tree = step_field(0.05, 0.2);
  std::vector<geom::Vec3> pts;
  for (int i = 0; i < 2000; ++i) pts.push_back({std::fmod(i * 0.6180339887, 1.0) * 10, (i % 97) * 0.1, (i % 13) * 0.7});
  std::optional<Plan> one;
  std::array<double, blocks::kSlabs> work_one{};
  {
    ThreadLimit limit(1);
    one = blocks::split(pts, tree, {0, 0, 0}, {10, 10, 10}, 1e-9, 1e6);
    work_one = blocks::work(tree, {0.3, 0, 0}, {9.1, 10, 10}, 0);
  }
  const Plan many = blocks::split(pts, tree, {0, 0, 0}, {10, 10, 10}, 1e-9, 1e6);
  EXPECT_EQ(work_one, blocks::work(tree, {0.3, 0, 0}, {9.1, 10, 10}, 0));
  EXPECT_GT(many.cuts.size(), 3u);
  EXPECT_EQ(one->cuts, many.cuts);
  EXPECT_EQ(one->nodes, many.nodes);
}

// One split at x = 0.5: block 0 above, block 1 below.
Plan halves() {
  Plan p;
  p.nodes = {Split{0, 0.5, 1, 2}, Leaf{1}, Leaf{0}};
  p.cuts = {Cut{0, 0.5, {-1, -1, -1}, {2, 2, 2}}};
  p.tol = 1e-9;
  return p;
}

TEST(BlockRegions, SolidTrianglesTakeTheirBlockAndSheetTrianglesOnACutTheBlockTheirNormalFaces) {
  geom::TaggedPlc plc;
  plc.vertices = {{0.7, 0, 0}, {0.7, 1, 0}, {0.7, 0, 1},   // a solid triangle above the cut
                  {0.2, 0, 0}, {0.2, 1, 0}, {0.2, 0, 1},   // one below
                  {0.5, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1},   // on the cut
                  {3, 3, 3},   {4, 3, 3},   {3, 4, 3}};    // outside every solid
  plc.triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {6, 8, 7}, {9, 10, 11}};
  plc.surface_kinds.resize(2);
  plc.surface_solids = {0, geom::kNoSolid};
  plc.surface_roles = {0, 0};
  plc.surfaces = {0, 0, 1, 1, 1};
  plc.tags = {0, 0, kNoId, kNoId, kNoId};
  plc.regions = {{0, 4}, {0, 4}, {4, 4}, {4, 4}, {0, 0}};
  plc.features = {{0, 1}, {9, 10}};
  plc.corners = {6, 11};
  const auto regions = blocks::block_regions(plc, halves(), 1);
  // Region 4 above is block region 1, below block region 2.
  EXPECT_EQ(regions, (std::vector<std::uint32_t>{0, 4, 4}));
  // (6, 7, 8) has normal +x: its first region lies above; (6, 8, 7) the other way.
  EXPECT_EQ(plc.regions, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {0, 2}, {1, 2}, {2, 1}}));
  EXPECT_EQ(plc.triangles.size(), 4u);
  EXPECT_EQ(plc.surfaces.size(), 4u);
  EXPECT_EQ(plc.tags.size(), 4u);
  EXPECT_EQ(plc.features, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}}));
  EXPECT_EQ(plc.corners, (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(plc.vertices.size(), 12u);
}

struct Scened {
  geom::Scene scene;
  std::unique_ptr<const brep::Model> model;
};

// The unit box of region 1, with a tagged sheet inside it when asked.
Scened box_scene(bool with_sheet) {
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {1, 1, 1}).value());
  s.scene.regions.push_back(1);
  if (with_sheet) s.scene.sheets.emplace_back(geom::sheet_rect({0.2, 0.2, 0.37}, {0.6, 0, 0}, {0, 0.55, 0}), 7);
  auto plc = s.scene.try_assemble();
  EXPECT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  return s;
}

// x = 0.5 through the grown box [low, high]³, then y = 0.5 through its upper half: three
// blocks.
Plan two_cuts(double low = -0.1, double high = 1.1) {
  Plan p;
  const Point lo{low, low, low}, hi{high, high, high};
  p.nodes = {Split{0, 0.5, 1, 2}, Leaf{2}, Split{1, 0.5, 3, 4}, Leaf{1}, Leaf{0}};
  p.cuts = {Cut{0, 0.5, lo, hi}, Cut{1, 0.5, {0.5, low, low}, hi}};
  p.tol = 1e-9;
  return p;
}

double point_segment(const Point& p, const brep::V3& a, const brep::V3& b) {
  Point d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = l2 > 0 ? ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p[0] - a[0] - t * d[0], p[1] - a[1] - t * d[1], p[2] - a[2] - t * d[2]);
}

double to_polyline(const Point& p, const std::vector<brep::V3>& pts) {
  double best = 1e300;
  for (std::size_t i = 1; i < pts.size(); ++i) best = std::min(best, point_segment(p, pts[i - 1], pts[i]));
  return best;
}

// Distance from p to the plane of the model face's first facet.
double to_face_plane(const brep::Model& m, std::uint32_t f, const Point& p) {
  const auto& t = m.plc.triangles[m.brep.faces[f].facets.front()];
  const auto& a = m.plc.vertices[t[0]];
  const auto& b = m.plc.vertices[t[1]];
  const auto& c = m.plc.vertices[t[2]];
  const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double l = std::hypot(n[0], n[1], n[2]);
  return std::fabs((p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2]) / l;
}

Point mid_of(const std::vector<brep::V3>& pts) {
  const auto& a = pts.front();
  const auto& b = pts.back();
  if (pts.size() == 2 || a != b) return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  return pts[pts.size() / 2];
}

TEST(CutModel, NamesEveryFaceEdgeAndVertexOfTheCutModelByTheModelEntityItLiesOn) {
  const Scened s = box_scene(true);
  log::clear();
  const auto cut = blocks::cut_model(s.scene, *s.model, two_cuts());
  const log::Contents c = log::take();
  ASSERT_TRUE(cut.has_value()) << format("{:?}", events_of(c, "mesher.blocks"));
  const brep::Model& m = *s.model;
  const brep::Model& k = *cut->model;
  // The box and the sheet lie in region 1, which is cut into three blocks.
  EXPECT_EQ(cut->regions, (std::vector<std::uint32_t>{0, 1, 1, 1}));
  ASSERT_EQ(cut->faces.size(), k.brep.faces.size());
  ASSERT_EQ(cut->edges.size(), k.brep.edges.size());
  ASSERT_EQ(cut->vertices.size(), k.brep.vertices.size());

  // Faces: cut faces of the model's faces (the sheet's included) lie on them; the cut
  // sheets' faces on none. Every model face comes through.
  std::set<std::uint32_t> named;
  std::size_t sheet_faces = 0;
  for (std::size_t f = 0; f < k.brep.faces.size(); ++f) {
    const auto& face = k.brep.faces[f];
    const bool cut_sheet = face.surface >= m.plc.surface_kinds.size();
    if (cut_sheet) {
      EXPECT_EQ(cut->faces[f], kNoId);
      ++sheet_faces;
      continue;
    }
    ASSERT_LT(cut->faces[f], m.brep.faces.size());
    named.insert(cut->faces[f]);
    for (std::uint32_t t : face.facets) {
      const auto& tri = k.plc.triangles[t];
      for (std::uint32_t v : tri) EXPECT_LT(to_face_plane(m, cut->faces[f], k.plc.vertices[v]), 1e-12);
    }
  }
  EXPECT_EQ(named.size(), m.brep.faces.size());
  EXPECT_GT(sheet_faces, 0u);

  // Edges of all three kinds, each lying on what it names.
  std::map<PointClass::Kind, std::size_t> kinds;
  for (std::size_t e = 0; e < k.brep.edges.size(); ++e) {
    const PointClass& n = cut->edges[e];
    ++kinds[n.kind];
    const Point mid = mid_of(k.brep.edges[e].points);
    if (n.kind == PointClass::Edge) {
      EXPECT_LT(to_polyline(mid, m.brep.edges.at(n.id).points), 1e-12) << e;
    } else if (n.kind == PointClass::Face) {
      EXPECT_LT(to_face_plane(m, n.id, mid), 1e-12) << e;
      for (const auto& me : m.brep.edges) EXPECT_GT(to_polyline(mid, me.points), 1e-3) << e;
    } else {
      // Where the two cut sheets meet inside the box.
      EXPECT_NEAR(mid[0], 0.5, 1e-12);
      EXPECT_NEAR(mid[1], 0.5, 1e-12);
    }
  }
  EXPECT_GT(kinds[PointClass::Edge], m.brep.edges.size());  // crossed edges come in pieces
  EXPECT_GT(kinds[PointClass::Face], 0u);
  // The line where they meet is split in two by the embedded sheet.
  EXPECT_EQ(kinds[PointClass::Interior], 2u);

  // Vertices: every model vertex exactly once by position; the others on edges or faces.
  std::vector<int> seen(m.brep.vertices.size(), 0);
  for (std::size_t v = 0; v < k.brep.vertices.size(); ++v) {
    const PointClass& n = cut->vertices[v];
    if (n.kind == PointClass::Vertex) {
      ++seen.at(n.id);
      EXPECT_EQ(k.brep.vertices[v].point, m.brep.vertices[n.id].point);
    } else if (n.kind == PointClass::Edge) {
      EXPECT_LT(to_polyline(k.brep.vertices[v].point, m.brep.edges.at(n.id).points), 1e-12);
    }
  }
  EXPECT_EQ(seen, std::vector<int>(m.brep.vertices.size(), 1));
}

TEST(CutModel, AModelThatDoesNotMatchTheSceneLosesACornerAndSaysWhich) {
  // The scene has no solid, so no cut vertex is a vertex of the model.
  const Scened s = box_scene(false);
  log::clear();
  EXPECT_FALSE(blocks::cut_model(geom::Scene{}, *s.model, two_cuts()).has_value());
  const log::Contents c = log::take();
  const auto& p = s.model->brep.vertices.at(0).point;
  EXPECT_EQ(events_of(c, "mesher.blocks"),
            (std::vector<std::string>{
                format("model vertex 0 at {:?} is no vertex of the cut model", std::vector<double>{p[0], p[1], p[2]}),
                "the cut model lost a corner"}));
}

TEST(CutModel, AVertexThatOnlyClosesALoopComesThroughACutOfItsLoop) {
  // A cone through the unit box: where it pierces the box's top and bottom, its side meets
  // them in closed loops whose one vertex closes the loop. The cut x = 0.5 divides both.
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {1, 1, 1}).value());
  s.scene.solids.push_back(geom::frustum({0.5, 0.5, -0.3}, {0.1, 0, 1.6}, 24, 0.3, 0.05).value());
  s.scene.regions = {1, 2};
  auto plc = s.scene.try_assemble();
  ASSERT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  log::clear();
  const auto cut = blocks::cut_model(s.scene, *s.model, halves());
  const log::Contents c = log::take();
  ASSERT_TRUE(cut.has_value()) << format("{:?}", events_of(c, "mesher.blocks"));
  std::vector<int> seen(s.model->brep.vertices.size(), 0);
  for (const PointClass& v : cut->vertices) {
    if (v.kind == PointClass::Vertex) ++seen.at(v.id);
  }
  EXPECT_EQ(seen, std::vector<int>(s.model->brep.vertices.size(), 1));
  // Both regions, each in both blocks.
  EXPECT_EQ(cut->regions.size(), 5u);
}

TEST(CutModel, SettingsOfModelFacesAndEdgesMoveOntoTheirPieces) {
  const Scened s = box_scene(false);
  const auto cut = blocks::cut_model(s.scene, *s.model, two_cuts());
  ASSERT_TRUE(cut.has_value());
  // Sizes and tolerances on every model face and edge, each id listed twice: the first counts.
  MeshParams params;
  params.maxh = 0.3;
  for (std::uint32_t f = 0; f < s.model->brep.faces.size(); ++f) {
    params.maxh_faces.emplace_back(f, 0.01 * (f + 1));
    params.tol_faces.emplace_back(f, 0.001 * (f + 1));
  }
  for (std::uint32_t e = 0; e < s.model->brep.edges.size(); ++e) {
    params.maxh_edges.emplace_back(e, 0.1 * (e + 1));
    params.tol_edges.emplace_back(e, 0.2 * (e + 1));
  }
  for (std::uint32_t e = 0; e < s.model->brep.edges.size(); ++e) params.maxh_edges.emplace_back(e, 99.0);
  params.maxh_regions = {{1, 0.2}};
  const MeshParams moved = cut->params(params);
  IdList faces, face_tols, edges, edge_tols;
  for (std::uint32_t f = 0; f < cut->faces.size(); ++f) {
    const std::uint32_t o = cut->faces[f];
    if (o == kNoId) continue;
    faces.emplace_back(f, 0.01 * (o + 1));
    face_tols.emplace_back(f, 0.001 * (o + 1));
  }
  for (std::uint32_t e = 0; e < cut->edges.size(); ++e) {
    if (cut->edges[e].kind != PointClass::Edge) continue;
    edges.emplace_back(e, 0.1 * (cut->edges[e].id + 1));
    edge_tols.emplace_back(e, 0.2 * (cut->edges[e].id + 1));
  }
  EXPECT_EQ(moved.maxh_faces, faces);
  EXPECT_EQ(moved.tol_faces, face_tols);
  EXPECT_EQ(moved.maxh_edges, edges);
  EXPECT_EQ(moved.tol_edges, edge_tols);
  EXPECT_GT(edges.size(), s.model->brep.edges.size());
  EXPECT_LT(edges.size(), cut->edges.size());  // the cut sheets' new edges have no size
  MeshParams rest = moved;
  rest.maxh_faces = params.maxh_faces;
  rest.tol_faces = params.tol_faces;
  rest.maxh_edges = params.maxh_edges;
  rest.tol_edges = params.tol_edges;
  EXPECT_EQ(rest, params);

  // The global edge size bounds the pieces of model edges (below their own sizes or on
  // its own), and leaves the cut sheets' new edges to the field.
  params.maxh_edge = 0.25;
  IdList capped, only;
  for (const auto& [e, size] : edges) {
    capped.emplace_back(e, std::fmin(size, 0.25));
    only.emplace_back(e, 0.25);
  }
  EXPECT_EQ(cut->params(params).maxh_edges, capped);
  EXPECT_EQ(cut->params(params).maxh_edge, kUnbounded);
  MeshParams global;
  global.maxh_edge = 0.25;
  EXPECT_EQ(cut->params(global).maxh_edges, only);
}

struct Meshed {
  std::expected<TetMesh, MeshError> mesh;
  log::Contents log;
};

Meshed mesh_with(const Scened& s, const std::optional<Plan>& plan, double h) {
  const MeshParams params = surface::testing::sized(h);
  const DomainTree tree = build_sizing_domain(*s.model, params);
  std::optional<blocks::Blocks> cut;
  if (plan) {
    cut = blocks::cut_model(s.scene, *s.model, *plan);
    EXPECT_TRUE(cut.has_value());
  }
  log::clear();
  auto mesh = mesh_cut(*s.model, cut ? &*cut : nullptr, tree, params);
  return {std::move(mesh), log::take()};
}

// Per model face, the area of its mesh faces.
std::map<std::uint32_t, double> face_areas(const TetMesh& m) {
  std::map<std::uint32_t, double> out;
  for (const SurfaceFace& f : m.faces) {
    const auto& a = m.points[f.tri[0]];
    const auto& b = m.points[f.tri[1]];
    const auto& c = m.points[f.tri[2]];
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    out[f.face] += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
  }
  return out;
}

TEST(MeshCutInBlocks, MapsTheCutModelsMeshBackOntoTheModel) {
  const Scened s = box_scene(true);
  const Meshed whole = mesh_with(s, std::nullopt, 0.2);
  const Meshed cut = mesh_with(s, two_cuts(), 0.2);
  ASSERT_TRUE(whole.mesh.has_value()) << whole.mesh.error().display();
  ASSERT_TRUE(cut.mesh.has_value()) << cut.mesh.error().display();
  const TetMesh& m = *cut.mesh;
  const brep::Model& model = *s.model;

  expect_conforming(m);
  EXPECT_EQ(region_volumes(m).size(), 1u);
  EXPECT_NEAR(region_volumes(m)[1], 1.0, 1e-12);
  EXPECT_EQ(m.plc_points, model.brep.vertices.size());
  for (std::uint32_t v = 0; v < m.plc_points; ++v) {
    EXPECT_EQ(m.points[v], model.brep.vertices[v].point);
    EXPECT_EQ(m.point_class[v], PointClass::vertex(v));
  }
  // Every face lies on a model face, the embedded sheet's among them, and the faces of each
  // model face cover it as in the whole mesh.
  const auto areas = face_areas(m);
  const auto whole_areas = face_areas(*whole.mesh);
  ASSERT_EQ(areas.size(), whole_areas.size());
  for (const auto& [f, area] : whole_areas) {
    ASSERT_TRUE(areas.contains(f)) << "model face " << f;
    EXPECT_NEAR(areas.at(f), area, 1e-12) << "model face " << f;
    EXPECT_LT(f, model.brep.faces.size());
  }
  for (const SurfaceFace& f : m.faces) {
    EXPECT_EQ(f.tag, model.brep.faces.at(f.face).tag);
    for (auto v : f.tri) EXPECT_LT(to_face_plane(model, f.face, m.points[v]), 1e-9);
  }
  // Classes name the model's entities, and points on model edges lie on them.
  for (std::size_t p = 0; p < m.points.size(); ++p) {
    const PointClass& k = m.point_class[p];
    if (k.kind == PointClass::Edge) {
      ASSERT_LT(k.id, model.brep.edges.size());
      EXPECT_LT(to_polyline(m.points[p], model.brep.edges[k.id].points), 1e-9) << p;
    }
    if (k.kind == PointClass::Face) {
      EXPECT_LT(k.id, model.brep.faces.size());
    }
  }
  std::set<std::uint32_t> segment_edges, whole_edges;
  for (const EdgeSegment& e : m.edge_segments) segment_edges.insert(e.edge);
  for (const EdgeSegment& e : whole.mesh->edge_segments) whole_edges.insert(e.edge);
  EXPECT_EQ(segment_edges, whole_edges);
}

// A tagged sheet through the unit box that reaches out of it on every side, flat or
// tilted. Its pieces outside the box are faces of the model with the outside on both sides,
// and the cut model keeps them as the model does (only the cut sheets' own pieces outside
// every solid go), so the box is cut into blocks and its mesh maps back onto the model.
struct OutSheet {
  const char* name;
  geom::Vec3 corner, u, v;
};

void PrintTo(const OutSheet& s, std::ostream* os) { *os << s.name; }

class SheetOutOfTheBox : public ::testing::TestWithParam<OutSheet> {};

TEST_P(SheetOutOfTheBox, IsCutIntoBlocksAndMeshedWithTheFacesOfTheWholeMesh) {
  const OutSheet& k = GetParam();
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {1, 1, 1}).value());
  s.scene.regions.push_back(1);
  s.scene.sheets.emplace_back(geom::sheet_rect(k.corner, k.u, k.v), 7);
  auto plc = s.scene.try_assemble();
  ASSERT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  // The plan's boxes hold the whole sheet, as the model's grown bounding box does.
  const Plan plan = two_cuts(-0.5, 1.5);
  log::clear();
  const auto cut = blocks::cut_model(s.scene, *s.model, plan);
  const log::Contents c = log::take();
  ASSERT_TRUE(cut.has_value()) << format("{:?}", events_of(c, "mesher.blocks"));
  EXPECT_TRUE(events_of(c, "mesher.blocks").empty());
  EXPECT_EQ(cut->regions, (std::vector<std::uint32_t>{0, 1, 1, 1}));

  const Meshed whole = mesh_with(s, std::nullopt, 0.2);
  const Meshed blocked = mesh_with(s, plan, 0.2);
  ASSERT_TRUE(whole.mesh.has_value()) << whole.mesh.error().display();
  ASSERT_TRUE(blocked.mesh.has_value()) << blocked.mesh.error().display();
  for (const TetMesh* m : {&*whole.mesh, &*blocked.mesh}) {
    expect_conforming(*m);
    const auto volumes = region_volumes(*m);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_NEAR(volumes.at(1), 1.0, 1e-12);
  }
  // Every model face, the sheet's inside and outside the box among them, is covered as in
  // the whole mesh, with the same tag and regions.
  using Kind = std::tuple<std::uint32_t, std::uint32_t, std::array<std::uint32_t, 2>>;
  auto kinds = [](const TetMesh& m) {
    std::set<Kind> out;
    for (const SurfaceFace& f : m.faces) out.emplace(f.face, f.tag, f.regions);
    return out;
  };
  const std::set<Kind> faces = kinds(*blocked.mesh);
  EXPECT_EQ(faces, kinds(*whole.mesh));
  for (const std::array<std::uint32_t, 2> sides : {std::array<std::uint32_t, 2>{0, 0}, {1, 1}}) {
    EXPECT_TRUE(std::any_of(faces.begin(), faces.end(),
                            [&](const Kind& x) { return std::get<1>(x) == 7 && std::get<2>(x) == sides; }));
  }
  const auto areas = face_areas(*blocked.mesh);
  const auto whole_areas = face_areas(*whole.mesh);
  ASSERT_EQ(areas.size(), whole_areas.size());
  for (const auto& [f, area] : whole_areas) EXPECT_NEAR(areas.at(f), area, 1e-12) << "model face " << f;
  // The sheet's open boundary outside the box and its crossings with the box's faces are
  // model edges in both meshes.
  std::set<std::uint32_t> edges, whole_edges;
  for (const EdgeSegment& e : blocked.mesh->edge_segments) edges.insert(e.edge);
  for (const EdgeSegment& e : whole.mesh->edge_segments) whole_edges.insert(e.edge);
  EXPECT_EQ(edges, whole_edges);
  EXPECT_EQ(edges.size(), s.model->brep.edges.size());
}

INSTANTIATE_TEST_SUITE_P(CutModel, SheetOutOfTheBox,
                         ::testing::Values(OutSheet{"flat", {-0.3, -0.2, 0.37}, {1.6, 0, 0}, {0, 1.5, 0}},
                                           OutSheet{"tilted", {-0.3, -0.2, 0.3}, {1.6, 0, 0}, {0, 1.5, 0.3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeshCutInBlocks, OneThreadAndManyGiveTheSameMesh) {
  const Scened s = box_scene(true);
  std::optional<Meshed> one;
  {
    ThreadLimit limit(1);
    one = mesh_with(s, two_cuts(), 0.25);
  }
  const Meshed many = mesh_with(s, two_cuts(), 0.25);
  ASSERT_TRUE(one->mesh.has_value() && many.mesh.has_value());
  EXPECT_EQ(one->mesh->points, many.mesh->points);
  EXPECT_EQ(one->mesh->tets, many.mesh->tets);
  EXPECT_EQ(one->mesh->tet_regions, many.mesh->tet_regions);
  EXPECT_EQ(one->mesh->faces, many.mesh->faces);
  EXPECT_EQ(one->mesh->point_class, many.mesh->point_class);
  EXPECT_EQ(one->mesh->edge_segments, many.mesh->edge_segments);
}

// A complex far larger than the runs the mapping works in: model vertices move to the
// front, every other point keeps its turn, and the faces on a model face stay in order.
TEST(MeshCutInBlocks, MappingBackKeepsTheOrderOfPointsAndFacesOverManyRuns) {
  blocks::Blocks b;
  b.regions = {0, 1, 1};
  b.faces = {0, brep::kNone, 1};
  b.edges = {PointClass::edge(0)};
  b.vertices = {PointClass::vertex(1), PointClass::edge(0), PointClass::vertex(0), PointClass::face(0)};
  constexpr std::uint32_t kPoints = 70000, kFaces = 100000;
  const std::vector<std::uint32_t> id_of{1, 2, 0, 3};
  auto id = [&](std::uint32_t p) { return p < id_of.size() ? id_of[p] : p; };
  for (const std::size_t threads : {1u, 4u}) {
    ThreadLimit limit(threads);
    finish::Complex c;
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      c.points.push_back({double(p), 0.0, 0.0});
      c.point_class.push_back(PointClass::interior());
    }
    c.tets = {{0, 1, 2, 3}, {kPoints - 1, 4, 2, 0}};
    c.tet_regions = {1, 2};
    for (std::uint32_t f = 0; f < kFaces; ++f) c.faces.push_back({{1, 2}, {f % kPoints, 2, 3}, (f / 7) % 3});
    c.edge_segments = {{0, 1, 0}};
    blocks::to_model(b, 2, c);
    for (std::uint32_t p = 0; p < kPoints; ++p) ASSERT_EQ(c.points[id(p)][0], double(p)) << p;
    EXPECT_EQ(c.tets, (std::vector<std::array<std::uint32_t, 4>>{{1, 2, 0, 3}, {kPoints - 1, 4, 0, 1}}));
    EXPECT_EQ(c.tet_regions, (std::vector<std::uint32_t>{1, 1}));
    std::vector<finish::Face> want;
    for (std::uint32_t f = 0; f < kFaces; ++f) {
      const std::uint32_t label = (f / 7) % 3;
      if (label != 1) want.push_back({{1, 1}, {id(f % kPoints), 0, 3}, label == 0 ? 0u : 1u});
    }
    EXPECT_EQ(c.faces, want) << threads << " threads";
    EXPECT_EQ(c.edge_segments, (std::vector<std::array<std::uint32_t, 3>>{{1, 2, 0}}));
  }
}

// The unit box of region 1 holding a ball of region 2, whose faceted wall finishing moves
// points over.
Scened ball_scene() {
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {1, 1, 1}).value());
  s.scene.regions.push_back(1);
  s.scene.solids.push_back(geom::icosphere({0.45, 0.5, 0.55}, 2, 0.3).value());
  s.scene.regions.push_back(2);
  auto plc = s.scene.try_assemble();
  EXPECT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  return s;
}

// A run refused for walls that cross is finished once more from the complex it was formed
// with, rather than run whole again: finishing that complex gives, bit for bit, what a whole
// run gives, whole or in blocks, held or not.
TEST(MeshCut, FinishingTheComplexItKeptGivesWhatAWholeRunGives) {
  for (const bool ball : {false, true}) {
    const Scened s = ball ? ball_scene() : box_scene(true);
    const MeshParams params = surface::testing::sized(0.2);
    const DomainTree tree = build_sizing_domain(*s.model, params);
    const auto cut = blocks::cut_model(s.scene, *s.model, two_cuts());
    ASSERT_TRUE(cut.has_value());
    for (const blocks::Blocks* b : {static_cast<const blocks::Blocks*>(nullptr), &*cut}) {
      std::optional<finish::Complex> formed;
      const auto first = mesh_cut(*s.model, b, tree, params, finish::Hold::Nothing, nullptr, &formed);
      ASSERT_TRUE(first.has_value()) << first.error().display();
      ASSERT_TRUE(formed.has_value());
      for (const finish::Hold hold : {finish::Hold::Nothing, finish::Hold::Folds, finish::Hold::Chords}) {
        SCOPED_TRACE(::testing::Message() << "ball " << ball << ", in blocks " << (b != nullptr) << ", held "
                                          << static_cast<int>(hold));
        const auto again = finish_formed(*s.model, b, tree, params, *formed, hold);
        const auto whole = mesh_cut(*s.model, b, tree, params, hold);
        ASSERT_TRUE(again.has_value() && whole.has_value());
        EXPECT_EQ(again->points, whole->points);
        EXPECT_EQ(again->tets, whole->tets);
        EXPECT_EQ(again->tet_regions, whole->tet_regions);
        EXPECT_EQ(again->faces, whole->faces);
        EXPECT_EQ(again->point_class, whole->point_class);
        EXPECT_EQ(again->edge_segments, whole->edge_segments);
      }
    }
  }
}

TEST(MeshCutInBlocks, ErrorsNameTheModelsRegionsAndFaces) {
  const Scened s = box_scene(false);
  const auto cut = blocks::cut_model(s.scene, *s.model, two_cuts());
  ASSERT_TRUE(cut.has_value());
  const std::uint32_t last = static_cast<std::uint32_t>(cut->regions.size() - 1);
  const MeshError open = blocks::to_model(*cut, MeshError::NotClosed{last, 3, {1, 2, 3}});
  EXPECT_EQ(open, MeshError(MeshError::NotClosed{1, 3, {1, 2, 3}}));
  std::uint32_t on_model = kNoId, on_sheet = kNoId;
  for (std::uint32_t f = 0; f < cut->faces.size(); ++f) (cut->faces[f] == kNoId ? on_sheet : on_model) = f;
  ASSERT_NE(on_model, kNoId);
  ASSERT_NE(on_sheet, kNoId);
  const MeshError empty = blocks::to_model(*cut, MeshError::SurfaceFailed{surface::BoundaryError::Empty{on_model}});
  EXPECT_EQ(empty.as<MeshError::SurfaceFailed>()->error.as<surface::BoundaryError::Empty>()->face,
            cut->faces[on_model]);
  surface::Near near;
  near.face = on_sheet;
  const MeshError missing =
      blocks::to_model(*cut, MeshError::SurfaceFailed{surface::BoundaryError::Missing{4, {near}}});
  EXPECT_EQ(missing.as<MeshError::SurfaceFailed>()->error.as<surface::BoundaryError::Missing>()->near[0].face, kNoId);
}

TEST(MeshScene, AFailureNearACutIsMeshedWholeAndOneFarFromEveryCutIsReturned) {
  // The cut x = 0.5 over [-1, 2]³; size 0.1 everywhere: a failure within 0.4 of the plane,
  // and within 0.4 of its box across it, is retried whole.
  const DomainTree tree = uniform_field(0.1, {0, 0, 0}, {1, 1, 1});
  const Plan plan = halves();
  auto filled_at = [](Point p) { return MeshError(MeshError::NotFilled{2, {{1, 2, 3}, p}}); };
  auto missing_at = [](std::vector<Point> at) {
    surface::BoundaryError::Missing m{5, {}};
    for (const Point& p : at) {
      surface::Near n;
      n.at = p;
      m.near.push_back(n);
    }
    return MeshError(MeshError::SurfaceFailed{std::move(m)});
  };
  struct Case {
    MeshError error;
    bool whole;
  };
  const std::vector<Case> cases{
      {filled_at({0.85, 0.5, 0.5}), true},
      {filled_at({0.95, 0.5, 0.5}), false},
      {filled_at({0.5, 2.35, 0.5}), true},
      {filled_at({0.5, 2.45, 0.5}), false},
      {MeshError(MeshError::NotClosed{1, 2, {0.2, 0.0, 0.0}}), true},
      {missing_at({{0.1, 0.5, 0.5}, {0.5, 0.5, 0.5}}), true},
      {missing_at({{0.0, 0.5, 0.5}, {0.5, 0.5, 0.5}}), false},
      {missing_at({}), true},
      {MeshError(MeshError::SurfaceFailed{surface::BoundaryError::Empty{3}}), true},
  };
  for (const Case& k : cases) {
    log::clear();
    EXPECT_EQ(retry_whole(k.error, plan, tree), k.whole) << k.error.display();
    const log::Contents c = log::take();
    const std::vector<std::string> want =
        k.whole ? std::vector<std::string>{format("in blocks: {}; meshed whole instead", k.error.display())}
                : std::vector<std::string>{};
    EXPECT_EQ(events_of(c, "mesher.blocks"), want);
  }
}

Scened two_far_boxes() {
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {0.1, 0.1, 0.1}).value());
  s.scene.solids.push_back(geom::solid_box({0.9, 0.9, 0.9}, {1, 1, 1}).value());
  s.scene.regions = {1, 2};
  auto plc = s.scene.try_assemble();
  EXPECT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  return s;
}

TEST(MeshScene, AnEstimateJustUnderTheThresholdIsMeshedWholeWithOneBlockAndNoCells) {
  // Two small boxes in opposite corners of the unit cube: the estimate counts the grown
  // box around both, the mesh only the boxes. The size is chosen from the estimate of the
  // run's own tree so that it lands just under 500000.
  const Scened s = two_far_boxes();
  const brep::Model& model = *s.model;
  const double side = 1 + 2 * 0.01 * std::sqrt(3.0);
  const Point lo{-0.01 * std::sqrt(3.0), -0.01 * std::sqrt(3.0), -0.01 * std::sqrt(3.0)};
  const Point hi{lo[0] + side, lo[1] + side, lo[2] + side};
  auto estimate = [&](double h) {
    const MeshParams params = surface::testing::sized(h);
    return sum(blocks::work(build_sizing_domain(model, params.with_thickness_caps(model.plc)), lo, hi, 0));
  };
  const double h = 0.03 * std::cbrt(estimate(0.03) / 499500);
  const double total = estimate(h);
  ASSERT_GT(total, 499000);
  ASSERT_LT(total, 500000);
  log::clear();
  auto mesh = mesh_scene(s.scene, model, surface::testing::sized(h));
  const log::Contents c = log::take();
  ASSERT_TRUE(mesh.has_value()) << mesh.error().display();
  EXPECT_EQ(stats_named(c, "mesher.blocks"), std::vector<double>{1.0});
  EXPECT_TRUE(stats_named(c, "mesher.cells").empty());
  EXPECT_TRUE(std::any_of(c.timings.begin(), c.timings.end(), [](const auto& t) { return t.first == "mesher.blocks"; }));
  EXPECT_EQ(region_volumes(*mesh).size(), 2u);
}

TEST(MeshScene, ALargeEstimateIsMeshedInBlocksUnlessFacesArePeriodic) {
  // A bar along one edge of the unit cube and a small box in the far corner, size 0.02
  // everywhere: the estimate counts the whole cube (about 1.2 million tetrahedra), the mesh
  // fills only the solids. The cuts go through the empty space and across the bar.
  Scened s;
  s.scene.solids.push_back(geom::solid_box({0, 0, 0}, {0.2, 1, 0.2}).value());
  s.scene.solids.push_back(geom::solid_box({0.8, 0.8, 0.8}, {1, 1, 1}).value());
  s.scene.regions = {1, 2};
  auto plc = s.scene.try_assemble();
  ASSERT_TRUE(plc.has_value());
  brep::Brep b = brep::build::from_plc(*plc);
  s.model = std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
  const brep::Model& model = *s.model;
  MeshParams params = surface::testing::sized(0.02);
  log::clear();
  auto mesh = mesh_scene(s.scene, model, params);
  const log::Contents c = log::take();
  ASSERT_TRUE(mesh.has_value()) << mesh.error().display();
  const auto blocks_stat = stats_named(c, "mesher.blocks");
  ASSERT_EQ(blocks_stat.size(), 1u);
  ASSERT_EQ(stats_named(c, "mesher.cells").size(), 1u);
  EXPECT_GT(blocks_stat[0], 2.0);
  expect_conforming(*mesh);
  const auto volumes = region_volumes(*mesh);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_NEAR(volumes.at(1), 0.04, 1e-14);
  EXPECT_NEAR(volumes.at(2), 0.008, 1e-14);
  for (const SurfaceFace& f : mesh->faces) {
    ASSERT_LT(f.face, model.brep.faces.size());
    EXPECT_EQ(f.regions, (std::array<std::uint32_t, 2>{0, model.brep.faces[f.face].region_front +
                                                              model.brep.faces[f.face].region_back}));
  }
  for (std::uint32_t v = 0; v < mesh->plc_points; ++v) EXPECT_EQ(mesh->points[v], model.brep.vertices[v].point);

  // The same with the first box's x faces paired: never in blocks.
  std::optional<std::uint32_t> low_x, high_x;
  for (std::uint32_t f = 0; f < model.brep.faces.size(); ++f) {
    const auto& p = model.plc.vertices[model.plc.triangles[model.brep.faces[f].facets.front()][0]];
    bool flat_x = true;
    for (std::uint32_t t : model.brep.faces[f].facets) {
      for (std::uint32_t v : model.plc.triangles[t]) flat_x &= model.plc.vertices[v][0] == p[0];
    }
    if (flat_x && p[0] == 0) low_x = f;
    if (flat_x && p[0] == 0.2) high_x = f;
  }
  ASSERT_TRUE(low_x && high_x);
  params.periodic = {PeriodicPair{{0.2, 0, 0}, *low_x, *high_x}};
  log::clear();
  auto paired = mesh_scene(s.scene, model, params);
  const log::Contents pc = log::take();
  ASSERT_TRUE(paired.has_value()) << paired.error().display();
  EXPECT_EQ(stats_named(pc, "mesher.blocks"), std::vector<double>{1.0});
  EXPECT_TRUE(stats_named(pc, "mesher.cells").empty());
}

}  // namespace
}  // namespace tolvex::tet
