// The description every face mesher starts from: outline, size, orientation, charts.

#include "tet/surface/face_ctx.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "brep/model.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/chart.hpp"
#include "tet/surface/map.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One face whose loop runs along edge 0 and against edge 1, with edge 2 lying inside it
// (a co-edge in no loop), over an empty complex.
brep::Model loop_model() {
  brep::Brep b;
  b.edges.resize(3);
  b.coedges = {{0, 0, true}, {1, 0, false}, {2, 0, true}};
  b.faces.resize(1);
  b.faces[0].loops = {brep::Loop{{0, 1}}};
  b.faces[0].carrier = 0;
  b.surfaces.resize(1);
  return brep::Model(geom::TaggedPlc{}, std::move(b));
}

struct Inputs {
  explicit Inputs(const brep::Model& m) : model(m) {}

  const brep::Model& model;
  std::vector<Point> points;
  std::vector<std::vector<std::uint32_t>> chains;
  SegmentEdges segment_edges;
  std::vector<std::uint32_t> coedges;
  std::vector<std::uint32_t> vertices;
  DomainTree tree = testing::uniform_field(1.0, {0, 0, 0}, {1, 1, 1});
  MeshParams params;

  FaceInputs view(std::uint32_t face = 0) const {
    return FaceInputs{model, face, points, chains, segment_edges, coedges, vertices, {}, tree, params};
  }
};

TEST(FaceOutline, WalksEachCoEdgeFromItsStartAndKeepsInnerEdgesAsChains) {
  const brep::Model model = loop_model();
  Inputs in{model};
  in.chains = {{1, 2, 3, 4}, {1, 8, 4}, {6, 7}};
  in.coedges = {0, 1, 2};
  const Outline o = face_outline(in.view());
  EXPECT_EQ(o.loops, (std::vector<std::vector<std::uint32_t>>{{1, 2, 3, 4, 8}}));
  EXPECT_EQ(o.chains, (std::vector<std::vector<std::uint32_t>>{{6, 7}}));
  EXPECT_EQ(o.chain_edges, (std::vector<std::uint32_t>{2}));
  // Against its edge, the chain [4, 9, 7, 5] gives 5, 7, 9; along it 4, 9, 7.
  in.chains = {{4, 9, 7, 5}, {4, 9, 7, 5}, {6, 7}};
  EXPECT_EQ(face_outline(in.view()).loops, (std::vector<std::vector<std::uint32_t>>{{4, 9, 7, 5, 7, 9}}));
  // A co-edge whose edge has an empty chain breaks an invariant.
  in.chains[1].clear();
  EXPECT_THROW(face_outline(in.view()), InternalError);
}

TEST(FaceSize, CapsTheFlooredFieldByTheFaceBound) {
  struct Case {
    double own, global, surf;
    double cap;
  };
  const std::vector<Case> cases = {
      {0.5, 0.2, kInf, 0.2},   {0.1, 0.2, kInf, 0.1}, {kInf, 0.0, kInf, kInf},  // 0 is no global size
      {kNaN, kNaN, 0.3, 0.3}, {kInf, kInf, kInf, kInf},
  };
  for (const Case& c : cases) {
    MeshParams p;
    p.maxh_faces = {{3, 9.0}, {4, c.own}, {4, 0.01}};  // the first entry of a face counts
    p.maxh = c.global;
    p.maxh_surf = c.surf;
    EXPECT_EQ(size_cap(p, 4), c.cap) << c.own << " " << c.global << " " << c.surf;
  }
  DomainTree tree = testing::uniform_field(0.05, {0, 0, 0}, {1, 1, 1});
  tree.floor = 0.08;
  EXPECT_EQ((FaceSize{&tree, 0.5, nullptr})({0.5, 0.5, 0.5}), 0.08);  // never below the floor...
  EXPECT_EQ((FaceSize{&tree, 0.06, nullptr})({0.5, 0.5, 0.5}), 0.06);  // ...unless the cap is lower
  tree.root.size = kNaN;
  EXPECT_EQ((FaceSize{&tree, 0.5, nullptr})({0.5, 0.5, 0.5}), 0.08);
}

TEST(FaceSize, ReadsTheSameThroughACopyOfTheTreeOverTheFace) {
  // A graded field, so that the copy holds many cells; points inside and around the box.
  const auto model = testing::box({0, 0, 0}, {2, 1, 1});
  MeshParams p;
  p.maxh = 0.3;
  p.size_points = {{{0.3, 0.2, 0.9}, 0.01}, {{1.7, 0.5, 0.5}, 0.04}};
  DomainTree tree = build_sizing_domain(*model, p);
  tree.floor = 0.02;
  ASSERT_GT(tree.node_count(), 1000u);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  for (const double cap : {0.5, 0.03}) {
    const FaceSize plain{&tree, cap, nullptr};
    const FaceSize copied{&tree, cap, std::make_shared<DomainTree::Reader>(tree, Point{0, 0, 0}, Point{1, 1, 0})};
    for (int k = 0; k < 20000; ++k) {
      const Point q{2 * u(rng), u(rng), u(rng) * (k % 2 == 0 ? 0.0 : 1.0)};
      ASSERT_EQ(std::bit_cast<std::uint64_t>(copied(q)), std::bit_cast<std::uint64_t>(plain(q)));
    }
  }
}

TEST(FaceOrientation, FrontAndSignFollowTheFacetsSeenFromTheFace) {
  const auto model = testing::box({0, 0, 0}, {2, 1, 1});
  for (std::uint32_t f = 0; f < model->brep.faces.size(); ++f) {
    const brep::Face& face = model->brep.faces[f];
    const brep::Surface& s = model->brep.surfaces[face.carrier];
    const auto* plane = s.as<brep::Surface::Plane>();
    ASSERT_NE(plane, nullptr);
    const Point front = face_front(*model, f);
    // The front is twice the face's area along the face's side of the plane, and the
    // carrier's normal agrees with it exactly when the sign is +1.
    const double along = front[0] * plane->normal[0] + front[1] * plane->normal[1] + front[2] * plane->normal[2];
    const double area = std::fabs(along) / 2;
    EXPECT_TRUE(area == 1.0 || area == 2.0) << area;
    EXPECT_EQ(face_sign(*model, f, s), along > 0 ? 1.0 : -1.0);
    EXPECT_EQ(facing_sum(*model, f, plane->normal), along);
  }
  // Without facets: no front, and the sum from -0 says "disagrees".
  const brep::Model bare = loop_model();
  EXPECT_EQ(face_front(bare, 0), (Point{0, 0, 0}));
  EXPECT_EQ(face_sign(bare, 0, bare.brep.surfaces[0]), -1.0);
}

TEST(Draw, PutsLoopsThenChainsThenLoneVerticesIntoThePlaneChart) {
  brep::Surface::Plane plane{{1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  const Map map{Chart::plane(plane)};
  const std::vector<Point> points{{1, 2, 3}, {1, 4, 3}, {1, 4, 5}, {1, 3, 4}, {1, 3.5, 3.5}, {7, 2.5, 3.5}};
  Outline o;
  o.loops = {{0, 1, 2}};
  o.chains = {{3, 4}};
  const std::vector<std::uint32_t> lone{0, 5};
  const Domain2 d = draw(map, o, points, lone);
  // Vertex 0 is on the loop already; vertex 5 lies off the plane and is drawn where it
  // projects.
  EXPECT_EQ(d.points, (std::vector<P2>{{0, 0}, {2, 0}, {2, 2}, {1, 1}, {1.5, 0.5}, {0.5, 0.5}}));
  EXPECT_EQ(d.slots, (std::vector<Slot>{Slot::model(0), Slot::model(1), Slot::model(2), Slot::model(3),
                                        Slot::model(4), Slot::model(5)}));
  EXPECT_EQ(d.sorted_segments(),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 2}, {1, 2}, {3, 4}}));
  EXPECT_EQ(d.loops.size(), 1u);
  EXPECT_EQ(d.validate(), std::nullopt);
  // The chart's way back to space.
  EXPECT_EQ(map.lift({1, 2}), (Point{1, 3, 5}));
  EXPECT_EQ(map.to_chart({4, 3, 5}), (P2{1, 2}));
  EXPECT_EQ(map.stretch({1, 2}), 1.0);
  EXPECT_EQ(map.cap({1, 2}), kInf);
}

}  // namespace
}  // namespace tolvex::tet::surface
