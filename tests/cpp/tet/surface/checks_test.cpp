// The checks of a pass: the broken-face test, the choice and bookkeeping of the region
// checks, and the summary of the faces where edges are missing.

#include "tet/surface/checks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "platform/parallel.hpp"
#include "tet/surface/faces_on.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
namespace log = exact::log;
using Error = BoundaryError;
using FaceEdge = volume::Check::FaceEdge;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Faces on planes with the given region pairs, no edges, over an empty complex.
brep::Model faces_with(const std::vector<std::array<std::uint32_t, 2>>& regions) {
  brep::Brep b;
  for (const auto& [front, back] : regions) {
    brep::Face f;
    f.region_front = front;
    f.region_back = back;
    f.carrier = 0;
    b.faces.push_back(f);
  }
  b.surfaces.resize(1);
  return brep::Model(geom::TaggedPlc{}, std::move(b));
}

struct Meshed {
  std::unique_ptr<const brep::Model> model = box({0, 0, 0}, {1, 1, 1});
  MeshParams params = sized(0.5);
  DomainTree tree = build_sizing_domain(*model, params);
  Rounds rounds = Rounds::make(*model, tree, params);
  Boundary boundary;
  Meshed() {
    const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
    boundary = faces_on(rounds, all, mesh_face).value();
  }
};

TEST(BrokenFace, PassesClosedFacesAndCountsWhatABrokenOneLacks) {
  Meshed m;
  const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
  EXPECT_TRUE(broken_face(m.boundary, all, {}, *m.model).has_value());
  struct Case {
    const char* name;
    void (*spoil)(Boundary&);
    std::size_t open, overused, left_out;
    Point at;
  };
  // Every face has four edges of two segments each at size 0.5; face 2 lies on y = 0, and
  // the first segment of its first edge runs from the origin along x.
  const std::vector<Case> cases = {
      {"no triangles", [](Boundary& b) { b.face_tris[2].clear(); }, 0, 0, 8, {0.25, 0, 0}},
  };
  for (const Case& c : cases) {
    Boundary b = m.boundary;
    c.spoil(b);
    // Face 2 is found whether it was meshed or edited.
    const std::vector<std::size_t> meshed{2};
    for (const bool as_edited : {false, true}) {
      const auto r = as_edited ? broken_face(b, {}, meshed, *m.model) : broken_face(b, meshed, {}, *m.model);
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), Error(Error::Broken{2, "plane", c.open, c.overused, c.left_out, c.at})) << c.name;
    }
    // A face not listed is not tested.
    const std::vector<std::size_t> others{0, 1, 3};
    EXPECT_TRUE(broken_face(b, others, {}, *m.model).has_value()) << c.name;
  }
  // A missing triangle opens the edges it shared inside the face.
  Boundary b = m.boundary;
  b.face_tris[4].pop_back();
  const std::vector<std::size_t> four{4};
  const auto r = broken_face(b, four, four, *m.model);
  ASSERT_FALSE(r.has_value());
  const auto* broken = r.error().as<Error::Broken>();
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->face, 4u);
  EXPECT_GT(broken->open + broken->left_out, 0u);
  EXPECT_EQ(broken->overused, 0u);
  // With faces 2 and 4 both broken, face 2 is the one reported, whatever the threads.
  b.face_tris[2].clear();
  for (const std::size_t threads : {1u, 4u}) {
    tolvex::ThreadLimit limit(threads);
    const auto both = broken_face(b, all, {}, *m.model);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), Error(Error::Broken{2, "plane", 0, 0, 8, Point{0.25, 0, 0}})) << threads;
  }
}

TEST(BrokenFace, ListsTheFaultyEdgesWithTheirEnds) {
  const brep::Model model = faces_with({{0, 1}});
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1.5, 0}};
  b.face_tris = {{{0, 1, 2}}};
  log::clear();
  const std::vector<std::size_t> face{0};
  const auto r = broken_face(b, face, {}, model);
  ASSERT_FALSE(r.has_value());
  // Without any chain, every edge on one triangle is open; the first listed is named.
  EXPECT_EQ(r.error(), Error(Error::Broken{0, "plane", 3, 0, 0, Point{0.5, 0, 0}}));
  const auto events = log::take().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, "surface.broken");
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].message,
            "face 0 (plane): 1 triangles, edges (use count, ends) [(1, ([0.0, 0.0, 0.0], [1.0, 0.0, 0.0])), "
            "(1, ([0.0, 0.0, 0.0], [0.0, 1.5, 0.0])), (1, ([1.0, 0.0, 0.0], [0.0, 1.5, 0.0]))]");
}

TEST(BrokenFace, CountsAnEdgeOnThreeTrianglesOnce) {
  const brep::Model model = faces_with({{0, 1}});
  Boundary b;
  b.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  b.face_tris = {{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
  // One chain along 1-2: that edge, used once, is the face's own boundary.
  b.chains = {{1, 2}};
  const std::vector<std::size_t> face{0};
  const auto r = broken_face(b, face, {}, model);
  ASSERT_FALSE(r.has_value());
  // The edge on three triangles comes first in id order, and is named.
  EXPECT_EQ(r.error(), Error(Error::Broken{0, "plane", 5, 1, 0, Point{0.5, 0, 0}}));
}

// A region check that answers from a table and notes whom it was asked about.
struct Scripted {
  std::map<std::uint32_t, volume::Check> answers;
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::size_t>> asked;  // (region, points of the kept set handed in)

  RegionCheck check() {
    return [this](const Boundary&, const brep::Brep&, std::uint32_t region, std::optional<volume::Kept> kept) {
      {
        std::lock_guard g(lock);
        asked.emplace_back(region, kept ? kept->points.size() : 99);
      }
      volume::Kept fresh;
      fresh.points.resize(region);
      return std::pair{answers[region], std::move(fresh)};
    };
  }
};

TEST(CheckRegions, ChecksEachRegionBesideTheFacesOnceAndKeepsTheirCounts) {
  const brep::Model model = faces_with({{0, 3}, {2, 2}, {4, 1}, {3, 0}});
  const DomainTree tree = uniform_field(1.0, {0, 0, 0}, {1, 1, 1});
  const MeshParams params;
  Rounds rounds(model, tree, params);
  rounds.region_missing[4] = 7;  // from an earlier check
  rounds.kept_regions[3].points.resize(5);
  Scripted s;
  s.answers[2].missing = {{5, 6}};
  s.answers[2].face_edges = {{1, 2, 0, false}, {8, 9, 3, true}};
  s.answers[3].missing = {{5, 6}, {6, 7}};
  s.answers[3].face_edges = {{1, 2, 0, false}, {0, 4, 0, false}};
  log::clear();
  const std::vector<std::size_t> faces{1, 0};
  const std::vector<std::size_t> edited{3};
  const Missed got = check_regions(rounds, Boundary{}, faces, edited, s.check());
  std::sort(s.asked.begin(), s.asked.end());
  // Region 0 is never checked, region 2 once though both its sides; 3 got its kept set.
  EXPECT_EQ(s.asked, (std::vector<std::pair<std::uint32_t, std::size_t>>{{2, 99}, {3, 5}}));
  EXPECT_EQ(got.segments, (std::vector<std::array<std::uint32_t, 2>>{{5, 6}, {5, 6}, {6, 7}}));
  EXPECT_EQ(got.inside, (std::vector<FaceEdge>{{0, 4, 0, false}, {1, 2, 0, false}, {8, 9, 3, true}}));
  EXPECT_EQ(got.total, 3u + 4u + 7u);
  EXPECT_EQ(rounds.region_missing, (std::unordered_map<std::uint32_t, std::size_t>{{2, 3}, {3, 4}, {4, 7}}));
  ASSERT_EQ(rounds.kept_regions.size(), 2u);
  EXPECT_EQ(rounds.kept_regions.at(2).points.size(), 2u);
  EXPECT_EQ(rounds.kept_regions.at(3).points.size(), 3u);
  const auto timings = log::take().timings;
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].first, "surface.segment_check");

  // Nothing to check: nothing missing this pass, the total of the counts kept.
  s.asked.clear();
  const Missed none = check_regions(rounds, Boundary{}, {}, {}, s.check());
  EXPECT_TRUE(s.asked.empty());
  EXPECT_TRUE(none.segments.empty());
  EXPECT_TRUE(none.inside.empty());
  EXPECT_EQ(none.total, 14u);
}

TEST(NearFaces, NamesTheFourFacesWithTheMostMissingEdges) {
  const brep::Model model = faces_with(std::vector<std::array<std::uint32_t, 2>>(10, {0, 1}));
  DomainTree tree = uniform_field(0.3, {0, 0, 0}, {10, 10, 10});
  tree.floor = 0.5;
  const MeshParams params;
  Rounds rounds(model, tree, params);
  rounds.face_edges.assign(10, {});
  rounds.curves.resize(2);
  rounds.curves[0] = curve::PolylineCurve::make(std::vector<curve::V3>{{0, 0, 0}, {2.5, 0, 0}});
  rounds.curves[1] = curve::PolylineCurve::make(std::vector<curve::V3>{{0, 0, 0}, {0, 4, 0}});
  rounds.face_edges[2] = {1, 0};
  rounds.face_edges[7] = {1};
  Boundary b;
  for (std::uint32_t i = 0; i < 20; ++i) b.points.push_back({static_cast<double>(i), 1.5, 2});
  // Faces 7, 2, 9, 4, 5 miss 3, 3, 2, 1, 1 edges; I sorted as check_regions leaves it.
  const std::vector<FaceEdge> inside{{11, 12, 2, false}, {13, 14, 2, false}, {15, 16, 2, true}, {6, 8, 4, false},
                                     {3, 4, 5, false},   {1, 2, 7, false},   {1, 3, 7, false},  {2, 3, 7, false},
                                     {9, 10, 9, false},  {9, 11, 9, false}};
  const auto near = near_faces(rounds, b, inside);
  ASSERT_EQ(near.size(), 4u);
  EXPECT_EQ(near[0], (Near{2, "plane", 3, {11, 1.5, 2}, 2.5, 0.5}));
  EXPECT_EQ(near[1], (Near{7, "plane", 3, {1, 1.5, 2}, 4, 0.5}));
  EXPECT_EQ(near[2], (Near{9, "plane", 2, {9, 1.5, 2}, kInf, 0.5}));
  EXPECT_EQ(near[3], (Near{4, "plane", 1, {6, 1.5, 2}, kInf, 0.5}));
  EXPECT_TRUE(near_faces(rounds, b, {}).empty());
}

TEST(NearFaces, PlacesMissingSegmentsOnTheFacesAlongTheirEdgesWhenNoFaceMissesAnEdgeInside) {
  // Plane faces ask no edge inside them to be a Delaunay edge: a pass over a model of
  // planes misses only segments, and a failure after it named no place at all.
  const brep::Model model = faces_with(std::vector<std::array<std::uint32_t, 2>>(4, {0, 1}));
  DomainTree tree = uniform_field(0.3, {0, 0, 0}, {10, 10, 10});
  tree.floor = 0.5;
  const MeshParams params;
  Rounds rounds(model, tree, params);
  rounds.face_edges.assign(4, {});
  rounds.curves.resize(3);
  rounds.curves[0] = curve::PolylineCurve::make(std::vector<curve::V3>{{0, 0, 0}, {2.5, 0, 0}});
  rounds.face_edges[2] = {0, 1};
  // Edge 1 is used twice by face 3 (a seam).
  rounds.edge_faces = {{0, 2}, {2, 3, 3}, {1}};
  Boundary b;
  for (std::uint32_t i = 0; i < 10; ++i) b.points.push_back({static_cast<double>(i), 1.5, 2});
  b.chains = {{0, 5, 6, 1}, {1, 7, 2}, {2, 3}};
  // As check_regions leaves them: in region order, repeated across regions, each way round.
  const std::vector<std::array<std::uint32_t, 2>> segments{{6, 5}, {5, 6}, {6, 1}, {7, 2}};
  const auto near = near_faces(rounds, b, {}, segments);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0], (Near{2, "plane", 3, {1, 1.5, 2}, 2.5, 0.5}));
  EXPECT_EQ(near[1], (Near{0, "plane", 2, {1, 1.5, 2}, kInf, 0.5}));
  EXPECT_EQ(near[2], (Near{3, "plane", 1, {2, 1.5, 2}, kInf, 0.5}));
  // Edges missing inside faces place the failure as before, whatever segments miss too.
  const std::vector<FaceEdge> inside{{8, 9, 1, false}};
  EXPECT_EQ(near_faces(rounds, b, inside, segments), (std::vector<Near>{{1, "plane", 1, {8, 1.5, 2}, kInf, 0.5}}));
}

}  // namespace
}  // namespace tolvex::tet::surface
