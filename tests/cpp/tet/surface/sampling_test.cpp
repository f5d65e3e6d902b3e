/*
 * Checks how EdgeSampler places interior samples on model edges and how clean_samples tidies a
 * list of them. Each test builds edges through Edges, which keeps a brep and one polyline curve
 * per edge in step, then samples one edge against a sizing field, mesh parameters, a size floor
 * and a grading. The results are positions by length along the edge, strictly between its ends.
 * For example, a straight edge of length 10 in a field of 1 gives 1 through 9.
 */
#include "tet/surface/sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "brep/brep.hpp"
#include "platform/error.hpp"
#include "tet/params.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using testing::V3;
// Used below to show that clean_samples drops NaN samples of either sign.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Model edges given by their polylines and end vertices, sampled one at a time.
struct Edges {
  brep::Brep brep;
  // One entry per brep edge at the same index. It is empty where PolylineCurve::make yields no
  // curve, as for the one-point and repeated-point edges tested below.
  std::vector<std::optional<curve::PolylineCurve>> curves;

  // Appends an edge and its curve together so the two vectors stay aligned, and returns the new
  // edge's index. The same start and end vertex makes the edge closed.
  std::size_t add(const std::vector<V3>& points, std::uint32_t start, std::uint32_t end) {
    brep::Edge e;
    e.points = points;
    e.start = start;
    e.end = end;
    brep.edges.push_back(e);
    curves.push_back(curve::PolylineCurve::make(points));
    return brep.edges.size() - 1;
  }

  std::vector<double> sample(std::size_t e, const DomainTree& tree, const MeshParams& params, double h_floor,
                             double grading = 0.5) const {
    // Counted afresh on every call from all edges added so far, so an edge added later can change
    // another's samples when they share both end vertices.
    const PairCounts pairs = edge_pair_counts(brep);
    const EdgeSampler sampler{brep, curves, tree, params, pairs, grading, h_floor};
    return sampler.sample_edge(e);
  }
};

const DomainTree kUnit = testing::uniform_field(1.0, {0, 0, 0}, {10, 10, 10});
// A size of 100 is far above every edge length here, so only curvature, caps and the minimum
// counts set samples. The box starts at -1 so that arcs about the origin, which reach x = -1, lie
// inside it.
const DomainTree kCoarse = testing::uniform_field(100.0, {-1, -1, -1}, {10, 10, 10});

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "sample " << i;
}

TEST(SampleEdge, StraightEdgeInAUniformFieldGetsOneSampleEverySize) {
  Edges edges;
  const auto e = edges.add(testing::segment({0, 0, 0}, {10, 0, 0}), 0, 1);
  const MeshParams params;
  // Length 10 in a field of 1 gives 10 segments. Their 9 interior ends are the samples; the edge's
  // own ends are never listed.
  expect_near_all(edges.sample(e, kUnit, params, params.h_floor(10.0)), {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1e-9);
}

TEST(SampleEdge, SizeCapsOfTheEdgeAndTheGlobalSettingsApply) {
  Edges edges;
  const auto e = edges.add(testing::segment({0, 0, 0}, {10, 0, 0}), 0, 1);
  struct Case {
    const char* why;
    MeshParams params;
    std::size_t count;
  };
  MeshParams per_edge;
  // Only the first entry naming edge e counts: its 0.5 gives 20 segments and 19 samples. The 2.0
  // after it and the 0.1 for edge e + 1 are ignored.
  per_edge.maxh_edges = {{e + 1, 0.1}, {static_cast<std::uint32_t>(e), 0.5}, {static_cast<std::uint32_t>(e), 2.0}};
  MeshParams global;
  global.maxh = 0.25;
  MeshParams edge_bound;
  edge_bound.maxh_edge = 0.4;
  MeshParams unset;
  unset.maxh = 0.0;  // not a size: no bound
  // The other counts follow the same way: 10 / 0.25 gives 40 segments and 39 samples, and 10 / 0.4
  // gives 25 and 24. With maxh unset, the field of 1 gives 9. The floor of 1e-12 plays no part.
  for (const Case& c : {Case{"first entry of the edge's own size", per_edge, 19}, Case{"global size", global, 39},
                        Case{"global edge size", edge_bound, 24}, Case{"a zero global size is unset", unset, 9}}) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(edges.sample(e, kUnit, c.params, 1e-12).size(), c.count);
  }
}

TEST(SampleEdge, ClosedEdgeKeepsAtLeastTwoSamplesAtThirds) {
  Edges edges;
  // The turns at the two far corners add up to less than 240 degrees.
  const auto e = edges.add(testing::thin_triangle_loop(), 0, 0);
  const double length = edges.curves[e]->length();
  MeshParams params;
  params.tol_edge = 100.0;
  // The loop is 1 + 0.2 + sqrt(1.04) long, about 2.22, and nothing else asks for samples. The
  // result is compared exactly with the two thirds of that length.
  EXPECT_EQ(edges.sample(e, kCoarse, params, 1e-12), (std::vector<double>{length / 3.0, 2.0 * length / 3.0}));
  // A small circle far below the size floor: the turning rule already gives three
  // segments.
  Edges circle;
  // A full circle in 64 chords whose start and end share vertex 0, so the edge is closed. Its
  // length of about 0.063 is far below the floor of 50.
  const auto c = circle.add(testing::arc(0.01, 0.0, 2.0 * std::numbers::pi, 64), 0, 0);
  EXPECT_EQ(circle.sample(c, kCoarse, params, 50.0).size(), 2u);
}

TEST(SampleEdge, EdgesJoiningTheSameTwoVerticesGetAtLeastTheirMiddle) {
  Edges edges;
  // a and b both join vertices 0 and 1, so each gets its midpoint although field and tolerance ask
  // for none. alone joins 2 and 3 and gets nothing.
  const auto a = edges.add(testing::segment({0, 0, 0}, {1, 0, 0}), 0, 1);
  const auto b = edges.add({{1, 0, 0}, {0.5, 0.3, 0}, {0, 0, 0}}, 1, 0);
  const auto alone = edges.add(testing::segment({0, 0, 1}, {1, 0, 1}), 2, 3);
  MeshParams params;
  params.tol_edge = 100.0;  // the bend of b asks for no sample
  EXPECT_EQ(edges.sample(a, kCoarse, params, 1e-12), std::vector<double>{0.5});
  ASSERT_EQ(edges.sample(b, kCoarse, params, 1e-12).size(), 1u);
  EXPECT_EQ(edges.sample(b, kCoarse, params, 1e-12)[0], edges.curves[b]->length() / 2.0);
  EXPECT_TRUE(edges.sample(alone, kCoarse, params, 1e-12).empty());
}

// The floor of the rounds bounds an edge's own bend, never the field: the faces along the
// edge are meshed at the field's size, and an edge sampled coarser than them has their
// points crowd against its long segments, where no tetrahedralization keeps the faces.
TEST(SampleEdge, TheFloorBoundsTheBendButNotTheFieldsSize) {
  Edges edges;
  const auto line = edges.add(testing::segment({0, 0, 0}, {10, 0, 0}), 0, 1);
  const auto bend = edges.add(testing::arc(0.1, 0.0, std::numbers::pi, 64), 2, 3);
  const MeshParams params;
  struct Case {
    const char* why;
    std::size_t edge;
    const DomainTree* field;
    double floor;
    std::size_t at_least;
    std::size_t at_most;
  };
  // The line keeps its 9 samples under a floor of 3. The half circle of radius 0.1, about 0.31
  // long, drops to at most 2 samples under a floor of 0.2 but gets at least 3 without one.
  for (const Case& c : {Case{"field of 1 under a floor of 3", line, &kUnit, 3.0, 9, 9},
                        Case{"field of 1 without a floor", line, &kUnit, 1e-12, 9, 9},
                        Case{"tight bend under a floor of 0.2", bend, &kCoarse, 0.2, 1, 2},
                        Case{"tight bend without a floor", bend, &kCoarse, 1e-12, 3, 10000}}) {
    SCOPED_TRACE(c.why);
    const std::size_t n = edges.sample(c.edge, *c.field, params, c.floor).size();
    EXPECT_GE(n, c.at_least);
    EXPECT_LE(n, c.at_most);
  }
}

TEST(SampleEdge, SemicircleInACoarseFieldGetsTwoSegments) {
  Edges edges;
  const auto e = edges.add(testing::arc(1.0, 0.0, std::numbers::pi, 64), 0, 1);
  MeshParams params;
  params.tol_edge = 10.0;  // chords up to sqrt(80) r: the size alone asks for no sample
  const auto s = edges.sample(e, kCoarse, params, 1e-12);
  ASSERT_EQ(s.size(), 1u);
  // The single sample splits the half circle into two halves of equal length.
  EXPECT_NEAR(s[0], edges.curves[e]->length() / 2.0, 1e-6);
}

TEST(SampleEdge, CurvatureLimitsTheSizeAlongAnArc) {
  Edges edges;
  const auto e = edges.add(testing::arc(1.0, 0.0, std::numbers::pi, 256), 0, 1);
  MeshParams params;
  // Half the circumference is pi, about 15.7 chords of 0.2. That comes out as 16 segments and so
  // 15 samples.
  params.tol_edges = {{static_cast<std::uint32_t>(e), 0.005}};  // its own tolerance wins
  // sqrt(8 * 0.005) = 0.2: a half circle of length pi in chords of 0.2.
  EXPECT_EQ(edges.sample(e, kCoarse, params, 1e-12).size(), 15u);
}

TEST(SampleEdge, GradingSpreadsSmallSizesIntoCoarseParts) {
  Edges edges;
  const auto e = edges.add(testing::segment({0, 5, 5}, {10, 5, 5}), 0, 1);
  // Size 0.1 for x < 5 and 10 beyond, so the first half of the edge alone needs 5 / 0.1 = 50
  // samples.
  const DomainTree field = testing::step_field(0.1, 10.0);
  const MeshParams params;
  const auto slow = edges.sample(e, field, params, 1e-12, 0.2);
  const auto fast = edges.sample(e, field, params, 1e-12, 3.0);
  // 50 samples below x = 5 either way; beyond it the sizes grow at most by the factor
  // (1 + grading) per own length.
  EXPECT_GT(slow.size(), fast.size());
  EXPECT_GT(fast.size(), 50u);
  // The widest gap between consecutive samples; the gaps to the edge's two ends are not counted.
  const auto widest = [](const std::vector<double>& s) {
    double w = 0.0;
    for (std::size_t i = 1; i < s.size(); ++i) w = std::fmax(w, s[i] - s[i - 1]);
    return w;
  };
  EXPECT_LT(widest(slow), widest(fast));
}

TEST(SampleEdge, EdgesWithoutCurveOrLengthHaveNoSamples) {
  Edges edges;
  // One point has no length and two equal points have zero length. Neither gets a curve from make,
  // so neither gets samples, not even the closed one.
  const auto point = edges.add({{1, 1, 1}}, 0, 1);
  const auto repeated = edges.add({{1, 1, 1}, {1, 1, 1}}, 2, 2);  // closed, but no curve
  const MeshParams params;
  EXPECT_TRUE(edges.sample(point, kUnit, params, 1e-12).empty());
  EXPECT_TRUE(edges.sample(repeated, kUnit, params, 1e-12).empty());
}

TEST(SampleEdge, NonPositiveSizesLeaveOnlyTheMinimums) {
  Edges edges;
  const auto open = edges.add(testing::segment({0, 0, 0}, {10, 0, 0}), 0, 1);
  const auto closed = edges.add(testing::thin_triangle_loop(), 2, 2);
  const DomainTree zero = testing::uniform_field(0.0, {0, 0, 0}, {10, 10, 10});
  const MeshParams params;
  // A size of 0 asks for nothing. The open edge, alone on its vertex pair, gets no samples, while
  // the closed loop still gets its minimum of two.
  EXPECT_TRUE(edges.sample(open, zero, params, 1e-12).empty());
  EXPECT_EQ(edges.sample(closed, zero, params, 1e-12).size(), 2u);
}

TEST(SampleEdge, AnEdgeMissingFromThePairCountsIsABrokenInvariant) {
  Edges edges;
  const auto e = edges.add(testing::segment({0, 0, 0}, {10, 0, 0}), 0, 1);
  const MeshParams params;
  // Empty, so neither edge e nor the out-of-range edge e + 1 has an entry.
  const PairCounts none;
  const EdgeSampler sampler{edges.brep, edges.curves, kUnit, params, none, 0.5, 1e-12};
  EXPECT_THROW((void)sampler.sample_edge(e), InternalError);
  EXPECT_THROW((void)sampler.sample_edge(e + 1), InternalError);
}

TEST(CleanSamples, SortsAndDropsSamplesTooCloseToTheirPredecessorOrTheEnds) {
  const double tol = 1e-3;
  struct Case {
    std::vector<double> in;
    std::vector<double> out;
  };
  // In the first case, 0.1 + tol/2 lies within tol of its predecessor and 1 - tol/2 within tol of
  // the end. The second comes back sorted. In the third, a sample exactly tol from the start still
  // goes. NaNs, negatives and samples at or past 1.0 all go, and an empty list stays empty.
  const std::vector<Case> cases = {
      {{0.3, 0.1, 0.1 + tol / 2, 1.0 - tol / 2}, {0.1, 0.3}},
      {{0.9, 0.5, 0.2}, {0.2, 0.5, 0.9}},
      {{tol / 2, tol, 2 * tol + 1e-9, 0.5}, {2 * tol + 1e-9, 0.5}},
      {{kNaN, 0.4, -kNaN, -0.2, 1.0, 1.5}, {0.4}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> s = c.in;
    // Works in place, with 1.0 as the edge's length and tol as the least spacing.
    clean_samples(s, 1.0, tol);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
