/*
 * Tests the local edits a face mesh undergoes (edge flips, edge splits and triangle splits)
 * together with its lookups, `unlink`, `validate` and the identity of `Kept`. Most meshes come
 * from `assembled`, so local vertex, model vertex and global point id coincide, and `quad` gives
 * two triangles over `kQuad`. Each accepted edit is checked on both `tris` and the per-vertex
 * `around` lists and then through `validate`. Refusals return no value or false and must leave the
 * mesh as it was, while broken invariants are expected to throw `InternalError`.
 */
#include "tet/surface/face_mesh.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::tet::surface {
namespace {

using Tri = std::array<std::size_t, 3>;

// A face mesh as the boundary assembly leaves it: local vertex v is model vertex v with
// global point id v.
FaceMesh assembled(std::size_t n, std::vector<Tri> tris) {
  FaceMesh m;
  for (std::size_t v = 0; v < n; ++v) {
    m.kept.push_back(Kept::vertex(static_cast<std::uint32_t>(v)));
    m.ids.push_back(static_cast<std::uint32_t>(v));
    // `local` maps a global point id back to its local vertex, the inverse of `ids`, which
    // `validate` checks.
    m.local[static_cast<std::uint32_t>(v)] = v;
  }
  m.tris = std::move(tris);
  // Filling `around` in triangle order makes each list ascending, which is the order the expected
  // lists below assume.
  m.around.assign(n, {});
  for (std::size_t t = 0; t < m.tris.size(); ++t) {
    for (const std::size_t v : m.tris[t]) m.around[v].push_back(t);
  }
  return m;
}

// Two triangles on the edge 0-1 of a convex planar quadrilateral: 2 above, 3 below.
const std::vector<Point> kQuad = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}};
// Triangle 0 runs 0 -> 1 with 2 above and triangle 1 runs 1 -> 0 with 3 below; seen from +z both
// are counterclockwise.
FaceMesh quad() { return assembled(4, {{0, 1, 2}, {1, 0, 3}}); }

TEST(FlipLocal, FlipsTheSharedEdgeOfTwoTrianglesKeepingTheirOrientation) {
  struct Case {
    std::size_t a, b;
    std::pair<std::size_t, std::size_t> edge;
    std::vector<Tri> tris;
    std::vector<std::vector<std::size_t>> around;
  };
  // The flipped pair reuses slots 0 and 1, but the corner order and which slot holds which new
  // triangle follow the direction a -> b; in both cases the new triangles stay counterclockwise
  // from +z, e.g. (0.5, 1), (0, 0), (0.5, -1) has cross product 1.
  const std::vector<Case> cases = {
      {0, 1, {2, 3}, {{2, 0, 3}, {3, 1, 2}}, {{0}, {1}, {0, 1}, {1, 0}}},
      // The first triangle runs against a -> b.
      {1, 0, {2, 3}, {{2, 3, 1}, {3, 2, 0}}, {{1}, {0}, {0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    FaceMesh m = quad();
    // The result is the new edge, here the opposite corners 2 and 3.
    const auto flipped = flip_local(m, c.a, c.b, kQuad);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(*flipped, c.edge);
    EXPECT_EQ(m.tris, c.tris);
    EXPECT_EQ(m.around, c.around);
    EXPECT_EQ(m.validate(), std::nullopt);
  }
}

TEST(FlipLocal, FlipsAFoldedPairWhenTheNewTrianglesFaceTheSameWay) {
  // A roof: the two triangles meet at a ridge along 0-1; the flipped pair is a valley,
  // still facing up.
  const std::vector<Point> roof = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, -0.2}, {0.5, -1, -0.2}};
  FaceMesh m = quad();
  // The pair is not coplanar, yet the flip is accepted because both new triangles still face up.
  EXPECT_TRUE(flip_local(m, 0, 1, roof).has_value());
  EXPECT_EQ(m.validate(), std::nullopt);
}

TEST(FlipLocal, RefusalsChangeNothing) {
  struct Case {
    const char* why;
    FaceMesh mesh;
    std::vector<Point> points;
    std::size_t a, b;
  };
  const std::vector<Case> cases = {
      {"edge on one triangle", assembled(3, {{0, 1, 2}}), kQuad, 0, 1},
      {"edge on three triangles", assembled(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}),
       {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}}, 0, 1},
      {"opposite corners already joined", assembled(5, {{0, 1, 2}, {1, 0, 3}, {3, 4, 2}}),
       {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {2, 0, 0}}, 0, 1},
      // 1 is a reflex corner of the quadrilateral 0, 3, 1, 2: the diagonal 2-3 leaves it.
      {"the flip would fold a triangle over", quad(), {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {2, -0.1, 0}}, 0, 1},
      {"both ends the same vertex", quad(), kQuad, 0, 0},
      {"no shared edge", quad(), kQuad, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A copy, since `flip_local` edits the mesh in place and the untouched case is the reference.
    FaceMesh m = c.mesh;
    // Every refusal is reported as an empty result, not an exception; only a vertex outside the
    // mesh throws (next test).
    EXPECT_EQ(flip_local(m, c.a, c.b, c.points), std::nullopt);
    EXPECT_EQ(m.tris, c.mesh.tris);
    EXPECT_EQ(m.around, c.mesh.around);
  }
}

TEST(FlipLocal, AVertexOutsideTheMeshIsABrokenInvariant) {
  FaceMesh m = quad();
  // The quad has only vertices 0 to 3.
  EXPECT_THROW((void)flip_local(m, 9, 1, kQuad), InternalError);
}

TEST(SplitKeptAs, SplitsABoundaryEdgeOfOneTriangleIntoTwo) {
  const Point mid{0.5, 0, 0};
  struct Case {
    Kept kind;
    bool pending;
  };
  // The kind decides where the new position lives: edge and vertex kinds wait in `pending`, while
  // a free point is appended to `free` and must use index 0 because `free` starts empty.
  for (const Case& c : {Case{Kept::edge(7, 0.5), true}, Case{Kept::vertex(4), true}, Case{Kept::free_point(0), false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind.tag));
    FaceMesh m = assembled(3, {{0, 1, 2}});
    // The ends are global ids, and the last argument is how many triangles the edge must border:
    // one on a boundary edge.
    ASSERT_TRUE(split_kept_as(m, 0, 1, mid, kQuad, c.kind, 1));
    // The old slot keeps the half at a and the appended triangle takes the half at b.
    EXPECT_EQ(m.tris, (std::vector<Tri>{{0, 3, 2}, {3, 1, 2}}));
    EXPECT_EQ(m.kept.back(), c.kind);
    // The new vertex has no global id yet; `pos` must find it through `pending` or `free`.
    EXPECT_EQ(m.ids.back(), kNoPoint);
    EXPECT_EQ(m.around, (std::vector<std::vector<std::size_t>>{{0}, {1}, {0, 1}, {0, 1}}));
    EXPECT_EQ(m.pending.contains(3), c.pending);
    EXPECT_EQ(m.free.size(), c.pending ? 0u : 1u);
    EXPECT_EQ(m.pos(3, kQuad), mid);
    EXPECT_EQ(m.validate(), std::nullopt);
  }
}

TEST(SplitKeptAs, SplitsAnInsideEdgeOnBothTriangles) {
  FaceMesh m = quad();
  // Both triangles on the edge are split and their b-side halves appended; the point may sit 0.1
  // off the edge as long as it stays inside both triangles.
  ASSERT_TRUE(split_kept_as(m, 1, 0, {0.4, 0.1, 0}, kQuad, Kept::free_point(0), 2));
  EXPECT_EQ(m.tris, (std::vector<Tri>{{0, 4, 2}, {1, 4, 3}, {4, 1, 2}, {4, 0, 3}}));
  EXPECT_EQ(m.validate(), std::nullopt);
}

TEST(SplitKeptAs, RefusalsChangeNothing) {
  struct Case {
    const char* why;
    FaceMesh mesh;
    std::uint32_t a, b;
    Point p;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"point beyond the end of the edge", assembled(3, {{0, 1, 2}}), 0, 1, {1.5, 0, 0}, 1},
      {"point beyond the lower triangle", quad(), 0, 1, {0.5, -1.5, 0}, 2},
      {"more triangles than expected", quad(), 0, 1, {0.5, 0, 0}, 1},
      {"fewer triangles than expected", assembled(3, {{0, 1, 2}}), 0, 1, {0.5, 0, 0}, 2},
      {"global point unknown to the face", quad(), 0, 9, {0.5, 0, 0}, 1},
      {"known points without an edge", quad(), 2, 3, {0.5, 0, 0}, 0},
      {"one point twice", quad(), 0, 0, {0.5, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FaceMesh m = c.mesh;
    EXPECT_FALSE(split_kept_as(m, c.a, c.b, c.p, kQuad, Kept::edge(0, 0.5), c.expected));
    EXPECT_EQ(m.tris, c.mesh.tris);
    EXPECT_EQ(m.around, c.mesh.around);
    EXPECT_EQ(m.kept, c.mesh.kept);
    // The kind is an edge kind, so an empty `pending` shows that a refused split records no
    // position.
    EXPECT_TRUE(m.pending.empty());
  }
}

TEST(SplitKeptAs, AFreeKindMustTakeTheNextFreeIndex) {
  FaceMesh m = assembled(3, {{0, 1, 2}});
  // `free` is empty, so only index 0 would be accepted.
  EXPECT_THROW((void)split_kept_as(m, 0, 1, {0.5, 0, 0}, kQuad, Kept::free_point(3), 1), InternalError);
}

TEST(SplitTriangleAs, SplitsATriangleIntoThreeRoundTheNewVertex) {
  FaceMesh m = quad();
  const Point p{0.5, 0.3, 0.05};
  // The point lies 0.05 above the plane yet inside triangle 0 when seen from above, so it is
  // accepted.
  ASSERT_TRUE(split_triangle_as(m, 0, p, kQuad, Kept::free_point(0)));
  // Slot 0 keeps the corner pair 0, 1 and the triangles on edges 1-2 and 2-0 are appended as 2 and
  // 3.
  EXPECT_EQ(m.tris, (std::vector<Tri>{{0, 1, 4}, {1, 0, 3}, {1, 2, 4}, {2, 0, 4}}));
  EXPECT_EQ(m.around, (std::vector<std::vector<std::size_t>>{{0, 1, 3}, {0, 1, 2}, {2, 3}, {1}, {0, 2, 3}}));
  EXPECT_EQ(m.free, std::vector<Point>{p});
  EXPECT_EQ(m.ids.back(), kNoPoint);
  EXPECT_EQ(m.validate(), std::nullopt);
}

TEST(SplitTriangleAs, RefusalsChangeNothing) {
  struct Case {
    const char* why;
    Point p;
  };
  for (const Case& c : {Case{"point beyond an edge", {0.5, -0.1, 0}}, Case{"point on an edge", {0.5, 0, 0}},
                        Case{"point at a corner", {0.5, 1, 0}}}) {
    SCOPED_TRACE(c.why);
    FaceMesh m = quad();
    EXPECT_FALSE(split_triangle_as(m, 0, c.p, kQuad, Kept::free_point(0)));
    EXPECT_EQ(m.tris, quad().tris);
    EXPECT_EQ(m.around, quad().around);
    EXPECT_EQ(m.kept, quad().kept);
    EXPECT_TRUE(m.free.empty());
  }
  FaceMesh m = quad();
  // The point is valid, so the throw comes only from the free index 2 when 0 is next.
  EXPECT_THROW((void)split_triangle_as(m, 0, {0.5, 0.3, 0}, kQuad, Kept::free_point(2)), InternalError);
}

TEST(OnEdge, FindsTheLocalEndsAndTheTrianglesBetweenThem) {
  FaceMesh m = quad();
  m.local = {{10, 0}, {11, 1}, {12, 2}, {13, 3}};
  m.ids = {10, 11, 12, 13};
  // Ends come back as local vertices in the order asked, 11 -> 1 and 10 -> 0.
  const auto e = m.on_edge(11, 10);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->a, 1u);
  EXPECT_EQ(e->b, 0u);
  EXPECT_EQ(e->tris, (std::vector<std::size_t>{0, 1}));
  // Two known points without a shared edge give a value with no triangles; an unknown id gives
  // none.
  const auto none = m.on_edge(12, 13);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->tris.empty());
  EXPECT_EQ(m.on_edge(10, 0), std::nullopt);
}

TEST(FaceMeshPos, ReadsFreePendingOrBoundaryPositions) {
  FaceMesh m = assembled(2, {});
  m.kept.push_back(Kept::free_point(0));
  m.free.push_back({7, 8, 9});
  m.ids.push_back(kNoPoint);
  m.around.emplace_back();
  m.kept.push_back(Kept::edge(0, 0.25));
  m.ids.push_back(kNoPoint);
  m.around.emplace_back();
  // `pending` is keyed by local vertex, so this gives vertex 3 its position before it has a global
  // point.
  m.pending[3] = {4, 5, 6};
  const std::vector<Point> points = {{0, 0, 1}, {0, 0, 2}};
  // A model vertex reads `points` through its global id 1.
  EXPECT_EQ(m.pos(1, points), (Point{0, 0, 2}));
  EXPECT_EQ(m.pos(2, points), (Point{7, 8, 9}));
  EXPECT_EQ(m.pos(3, points), (Point{4, 5, 6}));
  EXPECT_EQ(m.validate(), std::nullopt);
  m.pending.clear();
  // Without `pending` or an id, vertex 3 has nowhere to read from.
  EXPECT_THROW((void)m.pos(3, points), InternalError);  // no global point yet
  EXPECT_THROW((void)m.pos(4, points), InternalError);
}

TEST(FaceMeshUnlink, RemovesEveryOccurrenceKeepingTheOrder) {
  std::vector<std::vector<std::size_t>> around = {{4, 1, 4, 2, 4}};
  // Order of the remaining entries is kept, so `around` stays ascending after edits.
  FaceMesh::unlink(around, 0, 4);
  EXPECT_EQ(around[0], (std::vector<std::size_t>{1, 2}));
}

TEST(FaceMeshValidate, NamesTheFirstBrokenInvariant) {
  struct Case {
    const char* want;
    void (*spoil)(FaceMesh&);
  };
  const std::vector<Case> cases = {
      {"triangle 1 names vertex 7 of 4", [](FaceMesh& m) { m.tris[1][2] = 7; }},
      {"triangle 0 repeats a corner", [](FaceMesh& m) { m.tris[0][2] = 0; }},
      {"vertex 2 lists triangle 1, which does not use it", [](FaceMesh& m) { m.around[2].push_back(1); }},
      {"vertex 3 lists 0 of its 1 triangles", [](FaceMesh& m) { m.around[3].clear(); }},
      {"vertex 0 lists triangle 0 twice", [](FaceMesh& m) { m.around[0] = {0, 0}; }},
      {"global point 2 does not lead back to vertex 2", [](FaceMesh& m) { m.local[2] = 3; }},
      {"shared vertex 1 has neither a global point nor a pending position",
       [](FaceMesh& m) {
         // Erasing the map entry and the id leaves vertex 1, still used by triangles, with no
         // position source at all.
         m.local.erase(1);
         m.ids[1] = kNoPoint;
       }},
      {"vertex 0 names free point 0 of 0", [](FaceMesh& m) { m.kept[0] = Kept::free_point(0); }},
      {"4 global ids for 5 vertices", [](FaceMesh& m) { m.kept.push_back(Kept::vertex(4)); }},
  };
  EXPECT_EQ(quad().validate(), std::nullopt);
  for (const Case& c : cases) {
    FaceMesh m = quad();
    c.spoil(m);
    // Each case spoils a fresh quad in one way, and the message must match exactly.
    EXPECT_EQ(m.validate(), std::optional<std::string>(c.want));
  }
}

TEST(Kept, IdentityIsVariantAndPayloadWithArcLengthsByBits) {
  EXPECT_EQ(Kept::vertex(3), Kept::vertex(3));
  EXPECT_NE(Kept::vertex(3), Kept::free_point(3));
  // Arc lengths compare by bits, so 0.0 and -0.0 are different identities.
  EXPECT_NE(Kept::edge(1, 0.0), Kept::edge(1, -0.0));
  EXPECT_NE(Kept::edge(1, 0.5), Kept::edge(2, 0.5));
  EXPECT_EQ(Kept(Fixed::edge(1, 0.5)), Kept::edge(1, 0.5));
  EXPECT_EQ(Kept::edge(1, 0.5).fixed(), Fixed::edge(1, 0.5));
  EXPECT_EQ(Kept::vertex(2).fixed(), Fixed::vertex(2));
  EXPECT_EQ(Kept::free_point(0).fixed(), std::nullopt);
  const std::unordered_set<Kept> set = {Kept::vertex(3), Kept::vertex(3), Kept::edge(1, 0.0), Kept::edge(1, -0.0),
                                        Kept::free_point(3)};
  // vertex(3) collapses once, both zero edges stay apart and free_point(3) differs from vertex(3):
  // four entries.
  EXPECT_EQ(set.size(), 4u);
  const std::unordered_set<Fixed> fixed = {Fixed::vertex(1), Fixed::edge(1, 0.25), Fixed::edge(1, 0.25)};
  EXPECT_EQ(fixed.size(), 2u);
}

}  // namespace
}  // namespace tolvex::tet::surface
