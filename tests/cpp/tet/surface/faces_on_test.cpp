// One meshing step of the rounds: global points and chains, parallel face meshing with
// its error precedence, and the face meshes as the rounds keep them.

#include "tet/surface/faces_on.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "brep/model.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using Error = BoundaryError;

TEST(FaceMeshOf, MergesEqualIdentitiesAndKeepsMadePointsFree) {
  const std::vector<Fixed> keys{Fixed::vertex(0), Fixed::vertex(1), Fixed::edge(2, 0.5)};
  FaceOut out;
  out.slots = {Slot::model(0), Slot::model(2), Slot::made(0), Slot::model(0), Slot::made(1)};
  out.made = {{1, 2, 3}, {4, 5, 6}};
  out.tris = {{0, 1, 2}, {3, 2, 1}, {2, 4, 1}};
  const FaceMesh m = face_mesh_of(out, keys);
  EXPECT_EQ(m.kept, (std::vector<Kept>{Kept::vertex(0), Kept::edge(2, 0.5), Kept::free_point(0), Kept::free_point(1)}));
  EXPECT_EQ(m.free, out.made);
  EXPECT_EQ(m.tris, (std::vector<std::array<std::size_t, 3>>{{0, 1, 2}, {0, 2, 1}, {2, 3, 1}}));
  EXPECT_TRUE(m.ids.empty());
  EXPECT_EQ(m.validate(), std::nullopt);
  // Slots that name nothing break an invariant.
  out.slots[4] = Slot::made(2);
  EXPECT_THROW(face_mesh_of(out, keys), InternalError);
  out.slots[4] = Slot::model(3);
  EXPECT_THROW(face_mesh_of(out, keys), InternalError);
}

struct Step {
  std::unique_ptr<const brep::Model> model = box({0, 0, 0}, {1, 1, 1});
  MeshParams params = sized(0.5);
  DomainTree tree = build_sizing_domain(*model, params);
  Rounds rounds = Rounds::make(*model, tree, params);
  std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
};

// mesh_face, except for the faces given an error of their own.
FaceMesher failing(std::map<std::uint32_t, Error> errors) {
  return [errors = std::move(errors)](const FaceInputs& in) -> std::expected<FaceOut, Error> {
    if (const auto it = errors.find(in.face); it != errors.end()) return std::unexpected(it->second);
    return mesh_face(in);
  };
}

TEST(FacesOn, GathersEverySampleRequestBeforeAnyOtherError) {
  Step s;
  const auto r = faces_on(s.rounds, s.all,
                          failing({{1, Error::Samples{{{2, 0.3}}}},
                                   {2, Error::Empty{2}},
                                   {3, Error::Samples{{{5, 0.1}, {6, 0.2}}}}}));
  ASSERT_FALSE(r.has_value());
  // Every request names the faces that asked, in face order.
  EXPECT_EQ(r.error(), Error(Error::Samples{{{2, 0.3}, {5, 0.1}, {6, 0.2}}, {1, 3}}));
  for (const auto& m : s.rounds.meshes) EXPECT_FALSE(m.has_value());
}

TEST(FacesOn, ReturnsTheFirstErrorAndKeepsTheMeshesBeforeIt) {
  Step s;
  const auto r = faces_on(s.rounds, s.all, failing({{2, Error::Empty{2}}, {4, Error::Periodic{4}}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error(Error::Empty{2}));
  for (std::size_t f = 0; f < 6; ++f) EXPECT_EQ(s.rounds.meshes[f].has_value(), f < 2) << f;
}

TEST(FacesOn, NumbersVerticesThenSamplesThenFreePointsAndLeavesValidMeshes) {
  Step s;
  // Edge 0 loses its samples (a chain of two points), edge 1 its curve.
  s.rounds.samples[0].clear();
  s.rounds.curves[1].reset();
  s.rounds.samples[1].clear();
  std::mutex lock;
  std::optional<SegmentEdges> seen;
  const FaceMesher spy = [&](const FaceInputs& in) {
    if (in.face == 0) {
      std::lock_guard g(lock);
      seen = in.segment_edges;
    }
    return mesh_face(in);
  };
  const auto r = faces_on(s.rounds, s.all, spy);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const Boundary& b = *r;
  const brep::Brep& brep = s.model->brep;
  ASSERT_EQ(b.chains.size(), brep.edges.size());
  std::uint32_t next = static_cast<std::uint32_t>(brep.vertices.size());
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const auto& c = b.chains[e];
    ASSERT_EQ(c.size(), s.rounds.samples[e].size() + 2);
    EXPECT_EQ(c.front(), brep.edges[e].start);
    EXPECT_EQ(c.back(), brep.edges[e].end);
    for (std::size_t i = 1; i + 1 < c.size(); ++i) EXPECT_EQ(c[i], next++);
  }
  ASSERT_TRUE(seen.has_value());
  const auto& c0 = b.chains[0];
  EXPECT_EQ(seen->at(id_pair(c0[0], c0[1])), (std::pair<std::uint32_t, double>{0, 0.5}));
  EXPECT_FALSE(seen->contains(id_pair(b.chains[1][0], b.chains[1][1])));
  for (std::size_t e = 2; e < brep.edges.size(); ++e) {
    const auto& c = b.chains[e];
    // One sample at the middle of a unit edge: the second gap's middle is at 0.75.
    ASSERT_EQ(s.rounds.samples[e], std::vector<double>{0.5});
    EXPECT_EQ(seen->at(id_pair(c[1], c[2])), (std::pair<std::uint32_t, double>{static_cast<std::uint32_t>(e), 0.75}));
  }
  // Each face's free points follow, face by face, and its mesh knows their ids.
  for (std::size_t f = 0; f < 6; ++f) {
    const FaceMesh& m = *s.rounds.meshes[f];
    EXPECT_EQ(m.validate(), std::nullopt) << f;
    for (std::size_t i = 0; i < m.kept.size(); ++i) {
      if (m.kept[i].tag != Kept::Free) continue;
      EXPECT_EQ(m.ids[i], next + m.kept[i].id);
      EXPECT_EQ(b.points[m.ids[i]], m.free[m.kept[i].id]);
    }
    next += static_cast<std::uint32_t>(m.free.size());
    ASSERT_EQ(b.face_tris[f].size(), m.tris.size());
    for (std::size_t t = 0; t < m.tris.size(); ++t) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(b.face_tris[f][t][k], m.ids[m.tris[t][k]]);
    }
  }
  EXPECT_EQ(b.points.size(), next);

  // A second step that meshes no face keeps the meshes and rebuilds the same boundary.
  const auto again = faces_on(s.rounds, {}, spy);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, b);
}

TEST(FacesOn, PinsSamplesOntoTheAxisPlanesOfTheirFaces) {
  Step s;
  // The edge on the line x = 1, y = 1 carried by a polyline that strays from it by a hair.
  const brep::Brep& brep = s.model->brep;
  std::size_t e = brep.edges.size();
  for (std::size_t i = 0; i < brep.edges.size(); ++i) {
    const auto& p = brep.edges[i].points;
    if (p.front()[0] == 1 && p.front()[1] == 1 && p.back()[0] == 1 && p.back()[1] == 1) e = i;
  }
  ASSERT_LT(e, brep.edges.size());
  const auto& p = brep.edges[e].points;
  const std::vector<curve::V3> off{{1 + 3e-13, 1 - 2e-13, p.front()[2]}, {1 - 5e-13, 1 + 1e-13, p.back()[2]}};
  s.rounds.curves[e] = curve::PolylineCurve::make(off);
  const auto r = faces_on(s.rounds, s.all, mesh_face);
  ASSERT_TRUE(r.has_value());
  const auto& chain = r->chains[e];
  ASSERT_GT(chain.size(), 2u);
  for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
    EXPECT_EQ(r->points[chain[i]][0], 1.0);
    EXPECT_EQ(r->points[chain[i]][1], 1.0);
  }
}

}  // namespace
}  // namespace tolvex::tet::surface
