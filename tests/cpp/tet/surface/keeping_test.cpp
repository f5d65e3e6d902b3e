// The surface mesher's entry on whole planar models, and the rules of its round loop.

#include "tet/surface/keeping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/keeping_run.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
namespace log = exact::log;
using geom::vec::cross;
using geom::vec::norm;
using geom::vec::sub;

// The faces whose facets all have this coordinate on axis k.
std::vector<std::size_t> faces_at(const brep::Model& m, int k, double x) {
  std::vector<std::size_t> out;
  for (std::size_t f = 0; f < m.brep.faces.size(); ++f) {
    bool all = true;
    for (const auto t : m.brep.faces[f].facets) {
      for (const auto v : m.plc.triangles[t]) all = all && m.plc.vertices[v][k] == x;
    }
    if (all) out.push_back(f);
  }
  return out;
}

double tri_area(const Point& a, const Point& b, const Point& c) { return norm(cross(sub(b, a), sub(c, a))) / 2; }

// The boundary closes up consistently: every directed triangle edge appears exactly
// once, its reverse exactly once, and the faces' areas are those of their facets.
void expect_closed_and_covering(const brep::Model& m, const Boundary& b) {
  EXPECT_EQ(unmatched_edges(b), 0u) << "edges not used once each way";
  for (std::size_t f = 0; f < m.brep.faces.size(); ++f) {
    double want = 0;
    for (const auto t : m.brep.faces[f].facets) {
      const auto& tri = m.plc.triangles[t];
      want += tri_area(m.plc.vertices[tri[0]], m.plc.vertices[tri[1]], m.plc.vertices[tri[2]]);
    }
    double got = 0;
    for (const auto& t : b.face_tris[f]) got += tri_area(b.points[t[0]], b.points[t[1]], b.points[t[2]]);
    EXPECT_NEAR(got, want, 1e-9 * want) << "face " << f;
  }
}

TEST(BoundaryKeeping, MeshesTheUnitCubeCleanlyAtTheFirstCheck) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const Outcome run = keep(*model, 0.25);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  const auto& [b, kept] = *run.result;
  ASSERT_EQ(b.chains.size(), 12u);
  for (const auto& chain : b.chains) {
    ASSERT_EQ(chain.size(), 5u);
    const Point& p0 = b.points[chain.front()];
    const Point& p1 = b.points[chain.back()];
    for (std::size_t i = 1; i < 4; ++i) {
      const Point& p = b.points[chain[i]];
      for (int k = 0; k < 3; ++k) {
        if (p0[k] == p1[k]) {
          EXPECT_EQ(p[k], p0[k]);  // pinned by the faces' planes
        } else {
          EXPECT_NEAR(std::fabs(p[k] - p0[k]), 0.25 * static_cast<double>(i), 1e-12);
        }
      }
    }
  }
  const auto x0 = faces_at(*model, 0, 0.0);
  ASSERT_EQ(x0.size(), 1u);
  ASSERT_FALSE(b.face_tris[x0[0]].empty());
  for (const auto& t : b.face_tris[x0[0]]) {
    for (const auto v : t) EXPECT_EQ(b.points[v][0], 0.0);
  }
  expect_closed_and_covering(*model, b);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.contains(1));
  EXPECT_EQ(run.log.stats, (std::vector<std::pair<std::string, double>>{{"surface.split_rounds", 0.0},
                                                                         {"surface.segments_missing", 0.0}}));
  EXPECT_EQ(events_of(run.log, "surface.round"),
            std::vector<std::string>{"0: 6 faces, 0 segments, 0 edges inside missing; most on []"});
  std::vector<std::string> timed;
  for (const auto& [name, s] : run.log.timings) timed.push_back(name);
  EXPECT_EQ(timed, (std::vector<std::string>{"surface.faces", "surface.segment_check"}));
}

struct ModelCase {
  const char* name;
  std::unique_ptr<const brep::Model> (*make)();
  std::size_t faces;
};

class NonConvex : public ::testing::TestWithParam<ModelCase> {};

TEST_P(NonConvex, ClosesEveryFaceAroundItsReflexCornersAndHoles) {
  const auto model = GetParam().make();
  ASSERT_EQ(model->brep.faces.size(), GetParam().faces);
  for (const double h : {0.5, 0.2}) {
    const Outcome run = keep(*model, h);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
    expect_closed_and_covering(*model, run.result->first);
    // The top face lies at z = 1 exactly, new points included.
    for (const auto f : faces_at(*model, 2, 1.0)) {
      for (const auto& t : run.result->first.face_tris[f]) {
        for (const auto v : t) EXPECT_EQ(run.result->first.points[v][2], 1.0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, NonConvex,
                         ::testing::Values(ModelCase{"LPrism", l_prism, 8}, ModelCase{"HoledBox", holed_box, 10},
                                           ModelCase{"TiltedPrism", tilted_prism, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundaryKeeping, GivesTheSameBoundaryOnOneThreadAndOnMany) {
  const auto model = holed_box();
  std::vector<Boundary> got;
  for (const std::size_t threads : {1u, 8u}) {
    ThreadLimit limit(threads);
    Outcome run = keep(*model, 0.2);
    ASSERT_TRUE(run.result.has_value());
    got.push_back(std::move(run.result->first));
  }
  EXPECT_EQ(got[0], got[1]);
}

// Faces and regions of very unequal size are meshed and checked dearest first; what
// comes back must still be the same on any number of threads.
TEST(BoundaryKeeping, GivesTheSameBoundaryForUnequalRegionsOnOneThreadAndOnMany) {
  const auto model = model_of({{geom::solid_box({0, 0, 0}, {3, 2, 1}).value(), 1},
                               {geom::solid_box({3, 0, 0}, {3.5, 0.5, 0.5}).value(), 2},
                               {geom::solid_box({-1, 0, 0}, {0, 1, 1}).value(), 3}});
  ASSERT_NE(model, nullptr);
  expect_same_boundary_on_one_thread_and_many(*model, 0.15);
}

// Round steps that mesh the faces for real but read each region's missing count from a
// script, one entry per check, and ask every face to be meshed again after each round.
// The missing segments differ from check to check, as where each round's edits mend some
// and lose others, unless `same` keeps them the same at every check.
RoundSteps scripted(std::vector<std::size_t> script, std::shared_ptr<std::atomic<std::size_t>> checks,
                    bool same = false) {
  RoundSteps steps = default_steps();
  steps.check_region = [script = std::move(script), checks, same](const Boundary& b, const brep::Brep&, std::uint32_t,
                                                                  std::optional<volume::Kept>) {
    const std::size_t k = checks->fetch_add(1);
    const std::size_t n = script[std::min(k, script.size() - 1)];
    volume::Check c;
    // One missing inside edge on face 2 and the rest as missing segments: the pairs of
    // boundary points in the order (0, 1), (0, 2), (1, 2), (0, 3), ..., from the check's
    // number on.
    if (n > 0) c.face_edges.push_back({0, 1, 2, false});
    const std::size_t pairs = b.points.size() * (b.points.size() - 1) / 2;
    for (std::size_t i = 1; i < n; ++i) {
      std::size_t m = ((same ? 0 : k) + i) % pairs;
      std::uint32_t hi = 1;
      while (m >= hi) m -= hi++;
      c.missing.push_back({static_cast<std::uint32_t>(m), hi});
    }
    return std::pair{std::move(c), volume::Kept{}};
  };
  steps.edit = [](const Boundary& b, const Missed&, Rounds&) {
    Edited e;
    for (std::size_t f = 0; f < b.face_tris.size(); ++f) e.faces.push_back(f);
    return e;
  };
  return steps;
}

// Misses that grow three checks running end the rounds: the boundary goes on to the
// fill, which recovers such edges as a rule, and the regions that miss them are told with
// the growing count and its places, to be reported should the fill fail there. Asked for
// flips after inside splits (as the mesher does once a fill fails where the rounds
// stopped for growth), the rounds turn them on at that growth instead (the event
// "surface.flip_splits"), from the next edits on, and end at the next growth, the round
// limit or a clean check, handing on the boundary they end with. No run flips unasked.
TEST(BoundaryKeeping, EndsWhereTheMissingCountGrowsThreeChecksRunningOrFlipsTheSplitsThereWhenAsked) {
  struct Case {
    std::vector<std::size_t> totals;
    bool flip;                       // whether the run is asked for flips after inside splits
    std::size_t checks;              // when the run ends, with the boundary of its last round
    std::size_t left;                // missing at the end; 0 when the run ends clean
    bool stalled;                    // whether the edges left are told as stalled
    std::vector<std::string> flips;  // the "surface.flip_splits" events
  };
  const std::string turned =
      "round 3: 20 edges missing, more for three checks running; splits inside faces flip their neighbours from now on";
  // Twenty missing from the fourth check to the ninth, then a new low every sixth, one at
  // the last the round limit allows.
  std::vector<std::size_t> at_the_limit{10, 12, 15, 20, 20, 20, 20, 20, 20};
  for (std::size_t k = 9; k < 40; ++k) at_the_limit.push_back(9 - (k - 9) / 6);
  at_the_limit.push_back(1);
  const std::vector<std::size_t> growing{10, 12, 15, 20, 25, 30, 35};
  const std::vector<std::size_t> closing{10, 12, 15, 20, 0};
  const std::vector<Case> cases = {
      {growing, false, 4, 20, false, {}},
      {growing, true, 7, 35, false, {turned}},
      {closing, false, 4, 20, false, {}},
      {closing, true, 5, 0, false, {turned}},  // the flips close what the splits crowded
      {at_the_limit, false, 4, 20, false, {}},
      {at_the_limit, true, 41, 1, true, {turned}},
      {{10, 12, 11, 13, 14, 0}, false, 6, 0, false, {}},  // the streak restarts after 11
      {{10, 12, 11, 13, 14, 0}, true, 6, 0, false, {}},
      {{3, 3, 3, 3, 0}, true, 5, 0, false, {}},  // equal totals are no growth
  };
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  for (const Case& c : cases) {
    SCOPED_TRACE(format("{:?}, flip {}", c.totals, c.flip));
    auto checks = std::make_shared<std::atomic<std::size_t>>(0);
    RoundSteps steps = scripted(c.totals, checks);
    // Per round of edits, whether the splits inside faces flip their neighbours in it.
    auto flipping = std::make_shared<std::vector<bool>>();
    steps.edit = [edit = steps.edit, flipping](const Boundary& b, const Missed& missed, Rounds& rounds) {
      flipping->push_back(rounds.flip_splits);
      return edit(b, missed, rounds);
    };
    std::optional<Unmended> unmended;
    log::clear();
    const auto result = boundary_keeping(*model, tree, params, steps, &unmended, false, false, false, c.flip);
    const log::Contents run_log = log::take();
    EXPECT_EQ(checks->load(), c.checks);
    const auto rounds = events_of(run_log, "surface.round");
    ASSERT_EQ(rounds.size(), c.checks);
    EXPECT_EQ(events_of(run_log, "surface.flip_splits"), c.flips);
    // Flips from the edits after the growth that turned them on, in no round before.
    std::vector<bool> want(c.checks - 1, false);
    if (!c.flips.empty()) std::fill(want.begin() + 3, want.end(), true);
    EXPECT_EQ(*flipping, want);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::size_t handed = c.checks - 1;
    EXPECT_EQ(run_log.stats, (std::vector<std::pair<std::string, double>>{
                                 {"surface.split_rounds", static_cast<double>(handed)},
                                 {"surface.segments_missing", static_cast<double>(c.left)}}));
    expect_closed_and_covering(*model, result->first);
    if (c.left == 0) {
      EXPECT_FALSE(unmended.has_value());
      continue;
    }
    ASSERT_TRUE(unmended.has_value()) << "edges left missing without a word";
    EXPECT_EQ(unmended->regions, std::vector<std::uint32_t>{1});
    const BoundaryError::Missing& missing = unmended->error;
    EXPECT_EQ(missing.missing, c.left);
    EXPECT_EQ(missing.stalled, c.stalled);
    ASSERT_EQ(missing.near.size(), 1u);
    EXPECT_EQ(missing.near[0].face, 2u);
    EXPECT_EQ(missing.near[0].missing, 1u);
    EXPECT_EQ(missing.near[0].kind, "plane");
    EXPECT_EQ(missing.near[0].shortest, 1.0);
    EXPECT_EQ(rounds[handed], format("{}: 6 faces, {} segments, 1 edges inside missing; most on {}", handed,
                                     c.left - 1, missing.near));
    const std::string told = format(c.stalled ? "{} edges the regions miss, and no edit mends them; face 2"
                                              : "{} edges the regions miss, more each round; face 2",
                                    c.left);
    EXPECT_TRUE(BoundaryError(missing).display().starts_with(told)) << BoundaryError(missing).display();
  }
}

// Edits that change no face while edges are missing leave the next pass nothing to check,
// and the rounds end with the edges still missing. The run hands the boundary on (the
// constrained fill can often close such a region), but says which regions miss edges
// and where, so that a fill that fails there is told as this fault; a clean run says
// nothing.
TEST(BoundaryKeeping, TellsWhereEdgesStayMissingWhenARoundsEditsChangeNoFace) {
  struct Case {
    std::vector<std::size_t> totals;  // of the scripted checks
    std::size_t editing;              // rounds whose edits change every face; the next changes none
    std::size_t checks;               // when the run ends
  };
  const std::vector<Case> cases = {
      {{0}, 0, 1},
      {{2}, 0, 1},
      {{5, 3, 3}, 1, 2},
      {{4, 4, 4, 4}, 3, 4},
  };
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  for (const Case& c : cases) {
    auto checks = std::make_shared<std::atomic<std::size_t>>(0);
    RoundSteps steps = scripted(c.totals, checks);
    steps.edit = [left = std::make_shared<std::size_t>(c.editing)](const Boundary& b, const Missed&, Rounds&) {
      Edited e;
      if (*left == 0) return e;
      --*left;
      for (std::size_t f = 0; f < b.face_tris.size(); ++f) e.faces.push_back(f);
      return e;
    };
    std::optional<Unmended> unmended = Unmended{};  // a stale record must go
    const auto result = boundary_keeping(*model, tree, params, steps, &unmended);
    EXPECT_EQ(checks->load(), c.checks);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::size_t left = c.totals[c.checks - 1];
    if (left == 0) {
      EXPECT_FALSE(unmended.has_value());
      continue;
    }
    ASSERT_TRUE(unmended.has_value()) << "edges left missing without a word";
    EXPECT_EQ(unmended->regions, std::vector<std::uint32_t>{1});
    EXPECT_EQ(unmended->error.missing, left);
    EXPECT_TRUE(unmended->error.stalled);
    ASSERT_EQ(unmended->error.near.size(), 1u);
    EXPECT_EQ(unmended->error.near[0].face, 2u);
    EXPECT_EQ(unmended->error.near[0].kind, "plane");
    const std::string text = BoundaryError(unmended->error).display();
    const std::string want =
        format("{} edges the regions miss, and no edit mends them; face 2 (plane) misses 1 at ", left);
    EXPECT_TRUE(text.starts_with(want)) << text;
  }
}

// Asked to run past growth (as the mesher does once a fill fails where the rounds
// stopped for it), the rounds go on through misses that grow for a while before they
// fall, and end clean; misses that stay above a low that never halves end twelve checks
// after the first, told as stalled.
// Misses that keep growing past four times the fewest of the run (edits that feed them,
// each round dearer than the last) end the run on growth all the same, told as growing.
TEST(BoundaryKeeping, RunsOnThroughGrowingMissesWhenAskedTo) {
  struct Case {
    std::vector<std::size_t> totals;
    std::size_t checks;
    std::size_t left;
    bool stalled = true;
  };
  const std::vector<Case> cases = {
      {{10, 12, 15, 20, 25, 9, 0}, 7, 0},
      {{10, 12, 15, 20, 25, 30}, 13, 30},
      {{10, 12, 15, 20, 30, 41, 100}, 6, 41, false},
      {{10, 20, 40, 80, 160}, 4, 80, false},
      {{40, 10, 20, 35, 45, 90}, 5, 45, false},  // four times the fewest, not the first
  };
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  for (const Case& c : cases) {
    auto checks = std::make_shared<std::atomic<std::size_t>>(0);
    std::optional<Unmended> unmended;
    const auto result = boundary_keeping(*model, tree, params, scripted(c.totals, checks), &unmended, true);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(checks->load(), c.checks);
    expect_closed_and_covering(*model, result->first);
    ASSERT_EQ(unmended.has_value(), c.left > 0);
    if (unmended) {
      EXPECT_EQ(unmended->error.missing, c.left);
      EXPECT_EQ(unmended->error.stalled, c.stalled);
      if (!c.stalled) {
        const std::string text = BoundaryError(unmended->error).display();
        EXPECT_TRUE(text.starts_with(format("{} edges the regions miss, more each round", c.left))) << text;
      }
    }
  }
}

// A check that finds the very edges missing that the check before it found has seen a
// round of edits that mended none of them, and the next round would edit from the same
// misses again: the rounds end there (the event "surface.stalled"), handing the boundary
// on with those edges told as stalled. Edges that stay missing while others come and go
// do not end the rounds.
TEST(BoundaryKeeping, EndsWhenACheckFindsTheSameEdgesMissingAsTheOneBefore) {
  struct Case {
    std::vector<std::size_t> totals;
    bool same;
    std::size_t checks;
    std::vector<std::string> stalled;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5, 0}, true, 2, {"round 1: the same 5 edges missing as at the check before, which the edits "
                                  "between did not mend; the rounds end"}},
      {{6, 5, 5, 5, 0}, true, 3, {"round 2: the same 5 edges missing as at the check before, which the edits "
                                  "between did not mend; the rounds end"}},
      {{5, 5, 5, 5, 0}, false, 5, {}},
      {{0}, true, 1, {}},
  };
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  for (const Case& c : cases) {
    SCOPED_TRACE(format("{:?}, same {}", c.totals, c.same));
    auto checks = std::make_shared<std::atomic<std::size_t>>(0);
    std::optional<Unmended> unmended;
    log::clear();
    const auto result = boundary_keeping(*model, tree, params, scripted(c.totals, checks, c.same), &unmended);
    const log::Contents run_log = log::take();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(checks->load(), c.checks);
    EXPECT_EQ(events_of(run_log, "surface.stalled"), c.stalled);
    expect_closed_and_covering(*model, result->first);
    const std::size_t left = c.totals[c.checks - 1];
    ASSERT_EQ(unmended.has_value(), left > 0);
    if (!unmended) continue;
    EXPECT_EQ(unmended->error.missing, left);
    EXPECT_TRUE(unmended->error.stalled);
    EXPECT_EQ(unmended->regions, std::vector<std::uint32_t>{1});
  }
}

// A check that finds more edges missing than the fewest of the run, when that fewest is
// not half the fewest of twelve checks before, ends the rounds (the event "surface.idle")
// with the boundary of the last, its edges told as stalled, in a first run and one past
// growth alike. A fewest that halves starts the twelve checks again; misses that hold at
// their low never end the rounds so.
TEST(BoundaryKeeping, EndsWhenTheFewestMissingHasNotHalvedInTwelveChecks) {
  struct Case {
    std::vector<std::size_t> totals;
    bool past_growth;
    std::size_t checks;
    std::vector<std::string> idle;
  };
  const auto told = [](std::size_t round, std::size_t left, std::size_t fewest, std::size_t before) {
    return std::vector<std::string>{format("round {}: {} edges missing, more than the fewest of the run, {}, which is "
                                           "not half the {} of 12 checks before; the rounds end",
                                           round, left, fewest, before)};
  };
  std::vector<std::size_t> halved(12, 17);
  halved.front() = 16;
  halved.push_back(8);
  halved.push_back(9);
  const std::vector<Case> cases = {
      {{10, 12}, false, 13, told(12, 12, 10, 10)},
      {{10, 12}, true, 13, told(12, 12, 10, 10)},
      {halved, false, 25, told(24, 9, 8, 8)},
      {{10}, false, 41, {}},
  };
  const auto model = box({0, 0, 0}, {1, 1, 1});
  const MeshParams params = sized(0.5);
  const DomainTree tree = build_sizing_domain(*model, params);
  for (const Case& c : cases) {
    SCOPED_TRACE(format("{:?}, past growth {}", c.totals, c.past_growth));
    auto checks = std::make_shared<std::atomic<std::size_t>>(0);
    std::optional<Unmended> unmended;
    log::clear();
    const auto result = boundary_keeping(*model, tree, params, scripted(c.totals, checks), &unmended, c.past_growth);
    const log::Contents run_log = log::take();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(checks->load(), c.checks);
    EXPECT_EQ(events_of(run_log, "surface.idle"), c.idle);
    expect_closed_and_covering(*model, result->first);
    ASSERT_TRUE(unmended.has_value());
    EXPECT_EQ(unmended->error.missing, c.totals[std::min(c.checks, c.totals.size()) - 1]);
    EXPECT_TRUE(unmended->error.stalled);
  }
}

// Misses that fall at every check but never to none.
TEST(BoundaryKeeping, StopsEditingAfterFortyRoundsAndSucceeds) {
  auto checks = std::make_shared<std::atomic<std::size_t>>(0);
  const auto model = box({0, 0, 0}, {1, 1, 1});
  std::vector<std::size_t> falling(41);
  std::iota(falling.rbegin(), falling.rend(), std::size_t{2});
  const Outcome run = keep(*model, 0.5, scripted(falling, checks));
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  EXPECT_EQ(checks->load(), 41u);
  const auto rounds = events_of(run.log, "surface.round");
  ASSERT_EQ(rounds.size(), 41u);
  EXPECT_TRUE(rounds.back().starts_with("40: 6 faces, 1 segments, 1 edges inside missing; most on [Near { face: 2, "))
      << rounds.back();
  EXPECT_EQ(run.log.stats, (std::vector<std::pair<std::string, double>>{{"surface.split_rounds", 40.0},
                                                                         {"surface.segments_missing", 2.0}}));
}

TEST(BoundaryKeeping, HonoursEightSampleRequestsAndHandsOnTheNinth) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  RoundSteps steps = default_steps();
  // Face 0 asks for one more sample on edge 0 at every call; the k-th call (from 1) asks
  // at 0.01 k and sees the k - 1 samples its earlier requests added.
  auto calls = std::make_shared<std::atomic<std::size_t>>(0);
  auto chain_sizes = std::make_shared<std::vector<std::size_t>>();
  steps.mesh_face = [calls, chain_sizes](const FaceInputs& in) -> std::expected<FaceOut, BoundaryError> {
    if (in.face != 0) return mesh_face(in);
    const std::size_t k = calls->fetch_add(1) + 1;
    chain_sizes->push_back(in.chains[0].size());
    return std::unexpected(BoundaryError::Samples{{{0u, 0.01 * static_cast<double>(k)}}});
  };
  const Outcome run = keep(*model, 0.25, steps);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), BoundaryError(BoundaryError::Samples{{{0u, 0.09}}, {0u}}));
  EXPECT_EQ(calls->load(), 9u);
  EXPECT_EQ(*chain_sizes, (std::vector<std::size_t>{5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_TRUE(events_of(run.log, "surface.round").empty());
}

// A face whose mesher asks for samples at every call in its chart, as one does whose
// chart draws its boundary across itself, is meshed on its facets after its third
// request, and the run goes on to mesh the model.
TEST(BoundaryKeeping, MeshAFaceOnItsFacetsOnceItsChartHasAskedThreeTimes) {
  const auto model = box({0, 0, 0}, {1, 1, 1});
  RoundSteps steps = default_steps();
  auto calls = std::make_shared<std::vector<bool>>();  // on_facets at each call for face 0
  auto mutex = std::make_shared<std::mutex>();
  steps.mesh_face = [calls, mutex](const FaceInputs& in) -> std::expected<FaceOut, BoundaryError> {
    if (in.face != 0) return mesh_face(in);
    {
      const std::lock_guard lock(*mutex);
      calls->push_back(in.on_facets);
    }
    if (!in.on_facets) return std::unexpected(BoundaryError::Samples{{{0u, 0.1 * static_cast<double>(calls->size())}}});
    return mesh_face(in);
  };
  const Outcome run = keep(*model, 0.25, steps);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  EXPECT_EQ(*calls, (std::vector<bool>{false, false, false, true}));
  const auto folds = events_of(run.log, "surface.fold");
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0], "face 0 (plane): its chart drew its boundary across itself 3 times; meshed on its facets");
  EXPECT_EQ(unmatched_edges(run.result->first), 0u);
}

}  // namespace
}  // namespace tolvex::tet::surface
