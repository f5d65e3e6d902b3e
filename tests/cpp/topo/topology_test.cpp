/*
 * Tests the builders of mesh topology: compressed row lists, the edge and face numbering of
 * tetrahedral meshes, and the edge relations of triangle meshes. Small hand-made cases pin exact
 * arrays. A shuffled cube with doubled tetrahedra is checked against a plain map walk, to show
 * that numbering follows first meeting on one thread and on eight. Structural checks tie every
 * relation back to the element vertices, and broken input must stop the build with a fixed
 * internal error text.
 */
#include "topo/csr.hpp"
#include "topo/tet.hpp"
#include "topo/tri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "internal_error_of.hpp"
#include "platform/parallel.hpp"
#include "topo/meshes.hpp"

namespace tolvex::topo {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Tets = std::vector<std::array<std::uint64_t, 4>>;

using tolvex::testing::internal_error_of;

TEST(Csr, RowsKeepTheOrderOfTheirPairs) {
  const Pairs pairs{{2, 7}, {0, 5}, {2, 1}};
  // Row 0 gets 5, row 1 gets nothing and row 2 gets 7 then 1, so offsets run 0, 1, 1, 3 and each
  // row keeps its pairs in input order instead of sorting its columns.
  const Csr csr = Csr::from_pairs(3, pairs);
  EXPECT_EQ(csr.offsets, (std::vector<std::uint32_t>{0, 1, 1, 3}));
  EXPECT_EQ(csr.columns, (std::vector<std::uint32_t>{5, 7, 1}));
  EXPECT_TRUE(csr.row(1).empty());
  // Zero rows still leave the single leading offset 0.
  const Csr none = Csr::from_pairs(0, {});
  EXPECT_EQ(none.offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(none.columns.empty());
  // A row index equal to the row count is out of range, both while building and while reading a
  // row.
  EXPECT_EQ(internal_error_of([] { (void)Csr::from_pairs(2, Pairs{{2, 0}}); }),
            "index out of range: row 2 of 2 compressed rows");
  EXPECT_EQ(internal_error_of([&] { (void)csr.row(3); }), "index out of range: row 3 of 3 compressed rows");
}

TEST(TetTopology, OneTetrahedronUnderTheLocalNumbering) {
  // With one tetrahedron, edges and faces come out in local order, so their ids equal the local
  // numbers.
  const TetTopology t = TetTopology::make(Tets{{0, 1, 2, 3}}, 4);
  EXPECT_EQ(t.edges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_EQ(t.tet_edges[0], (std::array<std::uint32_t, 6>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(t.tet_edge_sign[0], (std::array<std::int8_t, 6>{1, 1, 1, 1, 1, 1}));
  // Face k is the face opposite local vertex k, stored with its ids sorted.
  EXPECT_EQ(t.faces, (std::vector<std::array<std::uint32_t, 3>>{{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}}));
  EXPECT_EQ(t.tet_faces[0], (std::array<std::uint32_t, 4>{0, 1, 2, 3}));
  // Faces 1 and 3 are listed by the tetrahedron in the odd order (s0, s2, s1) of their sorted ids,
  // hence sign -1 and code 3; faces 0 and 2 match the sorted order, code 0.
  EXPECT_EQ(t.tet_face_sign[0], (std::array<std::int8_t, 4>{1, -1, 1, -1}));
  EXPECT_EQ(t.tet_face_perm[0], (std::array<std::uint8_t, 4>{0, 3, 0, 3}));
  // Face (1,2,3) has sides s0-s1, s1-s2 and s0-s2, that is (1,2), (2,3) and (1,3), which are edges
  // 3, 5 and 4.
  EXPECT_EQ(t.face_edges[0], (std::array<std::uint32_t, 3>{3, 5, 4}));
  // With one tetrahedron every face is on the boundary, so each second slot is kNone.
  for (const auto& ft : t.face_tets) EXPECT_EQ(ft, (std::array<std::uint32_t, 2>{0, kNone}));
  // Each of the four vertices lies on three edges, so every row is three long.
  EXPECT_EQ(t.node_edges.offsets, (std::vector<std::uint32_t>{0, 3, 6, 9, 12}));
  EXPECT_EQ(t.node_edges.row(2).size(), 3u);
  EXPECT_EQ(t.node_tets.columns, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(t.n_nodes, 4u);
}

TEST(TetTopology, SharedFaceAndReversedTetrahedron) {
  const TetTopology two = TetTopology::make(Tets{{0, 1, 2, 3}, {1, 2, 3, 4}}, 5);
  // The shared face (1,2,3) is met first in tetrahedron 0 and gets id 0; tetrahedron 1 fills its
  // second slot.
  EXPECT_EQ(two.faces[0], (std::array<std::uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(two.face_tets[0], (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(two.tet_faces[1][3], 0u);  // f3 = (1, 3, 2)
  // (1,3,2) is the sorted face in the odd order (s0, s2, s1): code 3, sign -1.
  EXPECT_EQ(two.tet_face_sign[1][3], -1);
  EXPECT_EQ(two.tet_face_perm[1][3], 3);

  // Reversing the vertex order flips the edges: local edge 0 runs from 3 to 2, is stored as (2,3)
  // and gets sign -1.
  const TetTopology rev = TetTopology::make(Tets{{3, 2, 1, 0}}, 4);
  EXPECT_EQ(rev.edges[0], (std::array<std::uint32_t, 2>{2, 3}));
  EXPECT_EQ(rev.tet_edge_sign[0][0], -1);
  EXPECT_EQ(rev.faces[0], (std::array<std::uint32_t, 3>{0, 1, 2}));  // f0 = (2, 1, 0)
  // Local face 0 lists (2,1,0), the order (s2, s1, s0): code 4, sign -1.
  EXPECT_EQ(rev.tet_face_perm[0][0], 4);
  EXPECT_EQ(rev.tet_face_sign[0][0], -1);
}

TEST(TetTopology, BrokenInputStopsTheBuild) {
  // A repeated vertex leaves a face with fewer than three distinct ids.
  EXPECT_EQ(internal_error_of([] { (void)TetTopology::make(Tets{{0, 0, 1, 2}}, 3); }),
            "a permutation of three distinct vertices");
  EXPECT_EQ(internal_error_of([] { (void)TetTopology::make(Tets{{0, 1, 2, 4}}, 4); }),
            "index out of range: vertex 4 of 4 nodes");
  // An id past 32 bits is refused, never wrapped onto a small id.
  EXPECT_EQ(internal_error_of([] { (void)TetTopology::make(Tets{{0, 1, 2, (1ull << 32) + 3}}, 4); }),
            "index out of range: vertex 4294967299 of 4 nodes");
}

// Edges and faces take their numbers in the order first met, tetrahedron by tetrahedron and
// local number by local number, whatever the thread count: checked against a plain map walk
// on a cube whose tetrahedra and points are shuffled (so first meetings are far apart), with
// two tetrahedra doubled so that faces have more than two tetrahedra.
TEST(TetTopology, NumbersFollowFirstMeetingOnAnyThreadCount) {
  Tets tets;
  for (const auto& t : testing::cube().mesh.tets) tets.push_back(t);
  // The fixed seed makes both shuffles repeatable.
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> perm(27);
  std::iota(perm.begin(), perm.end(), 0u);
  std::shuffle(perm.begin(), perm.end(), rng);
  for (auto& t : tets)
    for (auto& v : t) v = perm[v];
  std::shuffle(tets.begin(), tets.end(), rng);
  // A copy of tetrahedron 5 and a form of tetrahedron 9 with two pairs of vertices swapped (an
  // even reordering) give their faces extra users beyond the usual two.
  tets.push_back(tets[5]);
  tets.push_back({tets[9][1], tets[9][0], tets[9][3], tets[9][2]});

  std::map<std::array<std::uint32_t, 2>, std::uint32_t> edge_ids;
  std::map<std::array<std::uint32_t, 3>, std::uint32_t> face_ids;
  std::map<std::array<std::uint32_t, 3>, std::vector<std::uint32_t>> face_tets;
  std::vector<std::array<std::uint32_t, 6>> tet_edges;
  std::vector<std::array<std::uint32_t, 4>> tet_faces;
  for (std::size_t t = 0; t < tets.size(); ++t) {
    std::array<std::uint32_t, 4> v{};
    for (int i = 0; i < 4; ++i) v[i] = static_cast<std::uint32_t>(tets[t][i]);
    auto& te = tet_edges.emplace_back();
    for (int j = 0; j < 6; ++j) {
      const std::uint32_t a = v[kTetEdges[j][0]], b = v[kTetEdges[j][1]];
      // try_emplace keeps the id of an edge met before; a new edge gets the map size from before
      // insertion, which is the next id in first-meeting order.
      te[j] = edge_ids.try_emplace({std::min(a, b), std::max(a, b)}, edge_ids.size()).first->second;
    }
    auto& tf = tet_faces.emplace_back();
    for (int k = 0; k < 4; ++k) {
      const auto s = sorted3(v[kTetFaces[k][0]], v[kTetFaces[k][1]], v[kTetFaces[k][2]]);
      tf[k] = face_ids.try_emplace(s, face_ids.size()).first->second;
      // Every use is recorded, so the faces of the doubled tetrahedra hold three or more entries
      // here.
      face_tets[s].push_back(static_cast<std::uint32_t>(t));
    }
  }
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    // The build runs under a limit of one thread and then of eight threads, and the expected
    // arrays must match both runs.
    const ThreadLimit limit(threads);
    const TetTopology topo = TetTopology::make(tets, 27);
    EXPECT_EQ(topo.tet_edges, tet_edges) << threads;
    EXPECT_EQ(topo.tet_faces, tet_faces) << threads;
    ASSERT_EQ(topo.faces.size(), face_ids.size());
    for (const auto& [s, f] : face_ids) {
      EXPECT_EQ(topo.faces[f], s);
      const auto& ts = face_tets.at(s);
      // Only the first two users of a face are kept, in first-meeting order, even when a third
      // exists.
      EXPECT_EQ(topo.face_tets[f], (std::array<std::uint32_t, 2>{ts[0], ts.size() > 1 ? ts[1] : kNone}));
      // Face lookup accepts the ids in any order; here they are rotated.
      EXPECT_EQ(topo.find_face(s[2], s[0], s[1]), f);
    }
    for (const auto& [e, id] : edge_ids) {
      EXPECT_EQ(topo.edges[id], e);
      EXPECT_EQ(topo.find_edge(e[1], e[0]), id);
    }
    // A vertex paired with itself is no edge, so lookup gives kNone.
    EXPECT_EQ(topo.find_edge(topo.faces[0][0], topo.faces[0][0]), kNone);
  }
}

TEST(FaceTurn, EveryOrderOfThreeIdsMatchesItsCodeAndParity) {
  // The six position triples of the codes 0..5 and their signs.
  const int kPos[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  const std::array<std::uint32_t, 3> s{4, 9, 30};
  for (int code = 0; code < 6; ++code) {
    // Codes 0..2 are rotations of the sorted triple and keep sign +1; codes 3..5 swap one pair and
    // give -1.
    const FaceTurn turn = face_turn(s[kPos[code][0]], s[kPos[code][1]], s[kPos[code][2]]);
    EXPECT_EQ(turn.perm, code);
    EXPECT_EQ(turn.sign, code < 3 ? 1 : -1);
  }
}

// Structural checks of a topology against its tetrahedra on a conforming, consistently
// oriented mesh: every relation is what the elements say, whatever the numbering.
TEST(TetTopology, CubeRelationsAgreeWithTheElements) {
  const auto cube = testing::cube().mesh;
  const TetTopology t = TetTopology::make(cube.tets, cube.points.size());
  const int kPos[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  std::vector<int> edge_uses(t.edges.size(), 0);
  std::vector<std::vector<std::int8_t>> face_signs(t.faces.size());
  for (std::size_t e = 0; e < t.tets.size(); ++e) {
    const auto& v = t.tets[e];
    for (int j = 0; j < 6; ++j) {
      const auto a = v[kTetEdges[j][0]], b = v[kTetEdges[j][1]];
      const auto& g = t.edges[t.tet_edges[e][j]];
      // Each local edge maps to a stored edge holding its two vertices in ascending order, with
      // sign +1 when the local direction already ascends.
      EXPECT_EQ(g, (std::array<std::uint32_t, 2>{std::min(a, b), std::max(a, b)}));
      EXPECT_EQ(t.tet_edge_sign[e][j], a < b ? 1 : -1);
      ++edge_uses[t.tet_edges[e][j]];
    }
    for (int k = 0; k < 4; ++k) {
      const auto& g = t.faces[t.tet_faces[e][k]];
      // The perm code says where each local vertex sits in the sorted face: local vertex i is
      // entry pos[i].
      const auto& pos = kPos[t.tet_face_perm[e][k]];
      for (int i = 0; i < 3; ++i) EXPECT_EQ(g[pos[i]], v[kTetFaces[k][i]]);
      face_signs[t.tet_faces[e][k]].push_back(t.tet_face_sign[e][k]);
      const auto& ft = t.face_tets[t.tet_faces[e][k]];
      EXPECT_TRUE(ft[0] == e || ft[1] == e);
    }
  }
  // No stored edge is left without a tetrahedron using it.
  for (int uses : edge_uses) EXPECT_GT(uses, 0);
  for (std::size_t f = 0; f < t.faces.size(); ++f) {
    const auto& s = t.faces[f];
    EXPECT_TRUE(s[0] < s[1] && s[1] < s[2]);
    for (int j = 0; j < 3; ++j) {
      const auto& g = t.edges[t.face_edges[f][j]];
      // Face edges run s0-s1, s1-s2, then s0-s2.
      const std::array<std::uint32_t, 2> want = j == 2 ? std::array{s[0], s[2]} : std::array{s[j], s[j + 1]};
      EXPECT_EQ(g, want);
    }
    // Two consistently oriented tetrahedra see their shared face turned opposite ways.
    if (face_signs[f].size() == 2) {
      EXPECT_EQ(face_signs[f][0], -face_signs[f][1]);
    }
    // The cube has no doubled tetrahedra, so the second slot is empty exactly when one tetrahedron
    // uses the face.
    EXPECT_EQ(t.face_tets[f][1] == kNone, face_signs[f].size() == 1);
  }
  for (std::uint32_t n = 0; n < t.n_nodes; ++n) {
    std::vector<std::uint32_t> want;
    for (std::uint32_t e = 0; e < t.tets.size(); ++e) {
      // The tetrahedra that contain n, in ascending order; node_tets must list them the same way.
      if (std::ranges::count(t.tets[e], n)) want.push_back(e);
    }
    const auto row = t.node_tets.row(n);
    EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), want);
    for (std::uint32_t e : t.node_edges.row(n)) EXPECT_TRUE(t.edges[e][0] == n || t.edges[e][1] == n);
  }
  // Each edge appears in the rows of both its ends.
  EXPECT_EQ(t.node_edges.columns.size(), 2 * t.edges.size());
  // Euler's relation of a ball: V - E + F - T = 1.
  EXPECT_EQ(static_cast<long>(t.n_nodes) - static_cast<long>(t.edges.size()) + static_cast<long>(t.faces.size()) -
                static_cast<long>(t.tets.size()),
            1);
}

using Tris = std::vector<std::array<std::uint64_t, 3>>;

TEST(TriTopology, BoundaryEdgesFollowOpenSidesAndTagChanges) {
  struct Case {
    std::vector<std::uint32_t> tags;
    std::vector<BoundaryEdge> want;
  };
  // Triangles (0,1,2) and (2,1,3): edges (0,1), (1,2), (0,2), (1,3), (2,3) in first-appearance order.
  const Case cases[] = {
      {{1, 1}, {{{0, 1}, 0}, {{0, 2}, 0}, {{1, 3}, 1}, {{2, 3}, 1}}},
      {{1, 2}, {{{0, 1}, 0}, {{1, 2}, 0}, {{0, 2}, 0}, {{1, 3}, 1}, {{2, 3}, 1}}},
  };
  for (const auto& c : cases) {
    const TriTopology t = TriTopology::make(Tris{{0, 1, 2}, {2, 1, 3}}, c.tags, 4);
    EXPECT_EQ(t.edges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}}));
    // Triangle (2,1,3) runs its local edges 2-1, 1-3 and 3-2, that is edges 1, 3 and 4, with sign
    // -1 where the local direction descends.
    EXPECT_EQ(t.tri_edges[1], (std::array<std::uint32_t, 3>{1, 3, 4}));
    EXPECT_EQ(t.tri_edge_sign[1], (std::array<std::int8_t, 3>{-1, 1, -1}));
    // With equal tags only the four open sides are boundary; with tags 1 and 2 the shared edge
    // (1,2) also counts, listed once with triangle 0.
    EXPECT_EQ(t.boundary_edges(), c.want);
  }
}

TEST(TriTopology, ThreeTrianglesAtOneEdge) {
  // Three fins around the edge (0, 1).
  const TriTopology t = TriTopology::make(Tris{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, std::vector<std::uint32_t>{1, 1, 2}, 5);
  EXPECT_EQ(t.edges[0], (std::array<std::uint32_t, 2>{0, 1}));
  const auto row = t.edge_tris.row(0);
  EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), (std::vector<std::uint32_t>{0, 1, 2}));
  // Of the three triangles, only the first two met fill the pair, and their tags fill the tag
  // pair.
  EXPECT_EQ(t.edge_tri_pair[0], (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(t.edge_tag_pair[0], (std::array<std::int64_t, 2>{1, 1}));
  // Edge (1,2) belongs to triangle 0 alone, so its second slot is kNone and its tag is kNoTag.
  EXPECT_EQ(t.edge_tri_pair[1], (std::array<std::uint32_t, 2>{0, kNone}));
  EXPECT_EQ(t.edge_tag_pair[1], (std::array<std::int64_t, 2>{1, kNoTag}));
  EXPECT_EQ(t.tags_at(0, t.tri_tags), (std::vector<std::int64_t>{1, 1, 2}));

  // Without joining across tags, only triangles 0 and 1 (both tag 1) form a pair; with it,
  // triangle 0 also pairs with triangle 2, while triangles 1 and 2 do not.
  EXPECT_EQ(t.rwg_edges(t.tri_tags, false), (std::vector<RwgEdge>{{{0, 1}, 0, 1}}));
  EXPECT_EQ(t.rwg_edges(t.tri_tags, true), (std::vector<RwgEdge>{{{0, 1}, 0, 1}, {{0, 1}, 0, 2}}));
  // Pairwise different tags join nothing unless asked to.
  const std::vector<std::int64_t> distinct{1, 2, 3};
  EXPECT_TRUE(t.rwg_edges(distinct, false).empty());
  // The tag list is shorter than the triangle list, so reading the second triangle's tag fails.
  EXPECT_EQ(internal_error_of([&] { (void)t.tags_at(0, std::vector<std::int64_t>{1}); }),
            "index out of range: triangle 1 of 1 tags");
}

TEST(TriTopology, NodeRowsAndBrokenInput) {
  const TriTopology t = TriTopology::make(Tris{{0, 1, 2}, {2, 1, 3}}, std::vector<std::uint32_t>{5, 6}, 5);
  // Node 4 lies on no triangle and gets an empty row; nodes 1 and 2 each list both triangles.
  EXPECT_EQ(t.node_tris.offsets, (std::vector<std::uint32_t>{0, 1, 3, 5, 6, 6}));
  EXPECT_EQ(t.node_tris.columns, (std::vector<std::uint32_t>{0, 0, 1, 0, 1, 1}));
  // The unsigned input tags are stored widened to 64-bit signed values.
  EXPECT_EQ(t.tri_tags, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(internal_error_of([] { (void)TriTopology::make(Tris{{0, 1, 7}}, std::vector<std::uint32_t>{0}, 4); }),
            "index out of range: vertex 7 of 4 nodes");
}

}  // namespace
}  // namespace tolvex::topo
