// Sampling the cuts of an atlas and handing the outline to its pieces.

#include <gtest/gtest.h>

#include <vector>

#include "tet/surface/atlas/atlas.hpp"
#include "tet/surface/atlas_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;

// The plane z = 1: samples projected onto it rise from z = 0 to z = 1.
const brep::Surface kLid = brep::Surface::Plane{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const brep::Surface kFloor = brep::Surface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A straight chain along x from 0 to `length` through `n` points, between two slots.
Chain straight(double length, std::size_t n, Slot start, Slot end) {
  Chain c;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = length * static_cast<double>(k) / static_cast<double>(n - 1);
    c.points.push_back({x, 0, 0});
    c.arc.push_back(x);
  }
  c.start = {start, c.points.front()};
  c.end = {end, c.points.back()};
  c.pieces = {0, 1};
  return c;
}

TEST(SampleCuts, SpacesSamplesToTheSizeTimesTheFactor) {
  struct Case {
    const char* what;
    std::size_t points;
    std::size_t factor;
    std::size_t segments;
    bool projected;  // interior samples on the carrier, else the chain's own vertices
  };
  const std::vector<Case> cases = {
      {"10 at size 3", 11, 1, 4, true},
      {"doubled", 11, 2, 8, true},
      {"doubled past its own vertices", 9, 2, 8, false},
      {"asking for more than its vertices", 5, 4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Chain> chains{straight(10, c.points, Slot::model(0), Slot::model(1))};
    std::vector<Point> made(2, Point{7, 7, 7});
    const auto out = sample_cuts(chains, 2, std::vector<std::size_t>{c.factor}, made, kLid, constant_size(3));
    ASSERT_EQ(out.size(), 1u);
    const auto& s = out[0].samples;
    ASSERT_EQ(s.size(), c.segments + 1);
    EXPECT_EQ(s.front().first, Slot::model(0));
    EXPECT_EQ(s.back().first, Slot::model(1));
    ASSERT_EQ(made.size(), 2 + c.segments - 1);
    for (std::size_t k = 1; k + 1 < s.size(); ++k) {
      EXPECT_EQ(s[k].first, Slot::made(static_cast<std::uint32_t>(k + 1)));
      EXPECT_EQ(s[k].second, made[k + 1]);
      EXPECT_EQ(s[k].second[2], c.projected ? 1.0 : 0.0);
      if (c.projected) {
        EXPECT_DOUBLE_EQ(s[k].second[0], 10.0 * static_cast<double>(k) / static_cast<double>(c.segments));
      }
    }
  }
}

TEST(SampleCuts, KeepsRingsAndChainsBetweenBoundaryPointsFromCollapsing) {
  struct Case {
    const char* what;
    Slot start, end;
    bool twin;  // a second chain joins the same two ends
    std::size_t segments;
  };
  const std::vector<Case> cases = {
      {"ring", Slot::made(0), Slot::made(0), false, 3},
      {"between boundary samples", Slot::model(4), Slot::model(9), false, 2},
      {"a made end", Slot::model(4), Slot::made(0), false, 1},
      {"twins with a made end", Slot::made(0), Slot::model(4), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Chain> chains{straight(0.1, 3, c.start, c.end)};
    if (c.twin) chains.push_back(straight(0.1, 3, c.end, c.start));
    std::vector<Point> made{{0, 0, 0}};
    const auto out = sample_cuts(chains, 1, std::vector<std::size_t>(chains.size(), 1), made, kFloor, constant_size(3));
    for (const auto& cut : out) EXPECT_EQ(cut.samples.size(), c.segments + 1);
  }
}

TEST(SampleCuts, StartsEveryCallFromTheSameMadeBaseAndSamplesOnlyChainsWithAFactor) {
  const std::vector<Chain> chains{straight(10, 11, Slot::model(0), Slot::model(1)),
                                  straight(10, 11, Slot::model(2), Slot::model(3))};
  std::vector<Point> made(3);
  EXPECT_EQ(sample_cuts(chains, 3, std::vector<std::size_t>{2, 1}, made, kFloor, constant_size(3)).size(), 2u);
  EXPECT_EQ(made.size(), 3u + 7 + 3);
  const auto again = sample_cuts(chains, 3, std::vector<std::size_t>{1}, made, kFloor, constant_size(3));
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(made.size(), 3u + 3);
}

// The 4 x 4 grid of unit cells with its pieces cell by cell, and what assign_outline
// reads of it.
struct Outline4 {
  GridFace g;
  AtlasFacets facets;
  std::vector<std::size_t> piece_of;
  Cuts cuts;

  template <class F>
  Outline4(F&& piece_of_cell, const std::vector<std::vector<std::uint32_t>>& inner = {})
      : g(grid_face(steps_of(0, 4, 4), steps_of(0, 4, 4), [](double, double) { return 0.0; }, kFloor, inner)) {
    facets = atlas_facets(*g.model, 0);
    piece_of.resize(facets.verts.size());
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t i = 0; i < 4; ++i) {
        for (const std::size_t f : g.cell(i, j)) piece_of[f] = piece_of_cell(i, j);
      }
    }
    cuts = cut_chains(*g.model, 0, facets.verts, facets.edge_facets, piece_of);
  }
  std::expected<OutlineShares, std::string> assign(std::size_t n, const std::vector<SampledCut>& sampled = {}) const {
    return assign_outline(g.face(constant_size(1)), facets, piece_of, n, sampled, cuts);
  }
};

SampledCut cut(Slot a, Slot b, std::size_t p, std::size_t q) { return {{p, q}, {{a, Point{}}, {b, Point{}}}}; }

TEST(AssignOutline, GivesALoopWithoutJunctionsToThePieceWithMostVotes) {
  // The bottom row of cells in piece 0, the rest in piece 1, and a piece 2 without facets:
  // the bottom side and the lowest cell of each side vote for piece 0, 10 segments for 1.
  const Outline4 o([](std::size_t, std::size_t j) -> std::size_t { return j == 0 ? 0 : 1; });
  auto s = o.assign(3);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->first[0].empty());
  EXPECT_EQ(s->first[1].size(), 16u);
  EXPECT_TRUE(s->first[2].empty());
  // Halves left and right tie 8 to 8: the larger piece takes the loop.
  const Outline4 halves([](std::size_t i, std::size_t) -> std::size_t { return i < 2 ? 0 : 1; });
  auto t = halves.assign(2);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->first[1].size(), 16u);
}

TEST(AssignOutline, SplitsTheLoopAtCutEndsAndHandsEachRunToItsPiece) {
  const Outline4 o([](std::size_t i, std::size_t) -> std::size_t { return i < 2 ? 0 : 1; });
  auto s = o.assign(2, {cut(Slot::model(2), Slot::model(22), 0, 1)});
  ASSERT_TRUE(s.has_value());
  // From 2 round the right side to 22, and from 22 round the left side back to 2.
  EXPECT_EQ(s->first[1].front(), (IdSegment{2, 3}));
  EXPECT_EQ(s->first[1].back(), (IdSegment{23, 22}));
  EXPECT_EQ(s->first[1].size(), 8u);
  EXPECT_EQ(s->first[0].front(), (IdSegment{22, 21}));
  EXPECT_EQ(s->first[0].back(), (IdSegment{1, 2}));
  EXPECT_EQ(s->first[0].size(), 8u);
}

TEST(AssignOutline, TakesTheOnePieceTwoJunctionsShareWithoutSearchingAndFailsWithoutOutlineEdges) {
  Outline4 o([](std::size_t, std::size_t) -> std::size_t { return 0; });
  o.cuts.outline_edges.clear();  // any vote would now fail
  // Three pieces around a made point, their cuts ending at 2, 14 and 10.
  const std::vector<SampledCut> sampled{cut(Slot::model(2), Slot::made(0), 0, 1),
                                        cut(Slot::model(14), Slot::made(0), 1, 2),
                                        cut(Slot::model(10), Slot::made(0), 2, 0)};
  auto s = o.assign(3, sampled);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->first[1].front(), (IdSegment{2, 3}));    // 2 to 14 shares piece 1
  EXPECT_EQ(s->first[2].front(), (IdSegment{14, 19}));  // 14 to 10 shares piece 2
  EXPECT_EQ(s->first[0].front(), (IdSegment{10, 5}));   // 10 back to 2 shares piece 0
  // Without junctions the loop must be voted on, and no outline edge can vote.
  auto f = o.assign(3);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), "an outline without facets");
}

TEST(AssignOutline, HandsInnerChainsToThePiecesAlongTheirFacetEdges) {
  // An inner edge along y = 2 from the left side to x = 2.
  const std::vector<std::vector<std::uint32_t>> inner{{10, 11, 12}};
  const Outline4 one([](std::size_t, std::size_t) -> std::size_t { return 0; }, inner);
  auto a = one.assign(1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->third[0], (std::vector<IdSegment>{{10, 11}, {11, 12}}));
  EXPECT_TRUE(a->second[0].empty());
  // Below it piece 2, above it piece 5: the chain lies between them, and its end on the
  // loop becomes their junction, which splits the loop there.
  const Outline4 two([](std::size_t, std::size_t j) -> std::size_t { return j < 2 ? 2 : 5; }, inner);
  auto b = two.assign(6);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->second[2], (std::vector<IdSegment>{{10, 11}, {11, 12}}));
  EXPECT_EQ(b->second[5], b->second[2]);
  EXPECT_TRUE(b->third[2].empty() && b->third[5].empty());
  EXPECT_EQ(b->first[2].size() + b->first[5].size(), 16u);
  const auto& loop_owner = b->first[2].empty() ? b->first[5] : b->first[2];
  EXPECT_EQ(loop_owner.front().first, 10u);  // the run starts at the junction
  // An inner chain whose model edge has no facet edges casts no vote and goes nowhere.
  Outline4 bare([](std::size_t, std::size_t) -> std::size_t { return 0; }, inner);
  bare.cuts.feature_segments.clear();
  auto c = bare.assign(1);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->third[0].empty() && c->second[0].empty());
}

TEST(AssignOutline, GivesInnerRunsPiecesThatFollowAcrossEachCut) {
  // An inner edge along y = 2 across the grid; below it pieces 0 | 1 parted at x = 2, above
  // it 2 | 3 parted at x = 3. Each cut is drawn at the chain's sample at the other's x, as a
  // cut ending at a facet vertex between two samples is drawn at the nearer one.
  const std::vector<std::vector<std::uint32_t>> inner{{10, 11, 12, 13, 14}};
  const Outline4 o([](std::size_t i, std::size_t j) -> std::size_t { return j < 2 ? (i < 2 ? 0 : 1) : (i < 3 ? 2 : 3); },
                   inner);
  auto s = o.assign(4, {cut(Slot::model(13), Slot::made(0), 0, 1), cut(Slot::model(12), Slot::made(1), 2, 3)});
  ASSERT_TRUE(s.has_value());
  // Between the two junctions the run's own facet edges lie between 1 and 2; across the
  // cut 2 | 3 at its start only 0 and 3 can meet there, and then across 0 | 1, 1 and 3.
  const std::vector<IdSegment> left{{10, 11}, {11, 12}}, middle{{12, 13}}, right{{13, 14}};
  const auto cat = [](std::vector<IdSegment> a, const std::vector<IdSegment>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(s->second[0], cat(left, middle));
  EXPECT_EQ(s->second[1], right);
  EXPECT_EQ(s->second[2], left);
  EXPECT_EQ(s->second[3], cat(middle, right));
}

}  // namespace
}  // namespace tolvex::tet::surface
