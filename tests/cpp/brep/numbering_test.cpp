// The canonical numbering: equal geometry gets equal ids however the complex was
// assembled, moved, copied or ordered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "brep/build.hpp"
#include "geom/build/prim.hpp"
#include "geom/scene/scene.hpp"
#include "geom/scene_fixtures.hpp"
#include "platform/parallel.hpp"

namespace tolvex::brep {
namespace {

using geom::Faceted;

geom::TaggedPlc assemble(std::vector<std::pair<Faceted, std::uint32_t>> solids) {
  // value() unwraps the assembly result, so a failed assembly throws there.
  return geom::testing::scene_of(std::move(solids)).try_assemble().value();
}

geom::TaggedPlc mixed_scene() {
  // A box, a frustum and an icosphere, tagged 1, 2 and 3.
  return assemble({{geom::solid_box({0, 0, 0}, {2, 2, 2}).value(), 1},
                   {geom::frustum({1, 1, 1.5}, {0, 0, 2}, 24, 0.5, 0.5).value(), 2},
                   {geom::icosphere({4, 1, 1}, 2, 0.8).value(), 3}});
}

// The complex with its vertices and triangles renumbered and each triangle's corners
// rotated: the same geometry in another order.
geom::TaggedPlc shuffled(const geom::TaggedPlc& plc, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> vperm(plc.vertices.size());
  std::iota(vperm.begin(), vperm.end(), 0u);
  // vperm sends old vertex v to slot vperm[v]; tperm does the same for triangles.
  std::shuffle(vperm.begin(), vperm.end(), rng);
  std::vector<std::uint32_t> tperm(plc.triangles.size());
  std::iota(tperm.begin(), tperm.end(), 0u);
  std::shuffle(tperm.begin(), tperm.end(), rng);
  geom::TaggedPlc out = plc;
  for (std::size_t v = 0; v < vperm.size(); ++v) out.vertices[vperm[v]] = plc.vertices[v];
  for (std::size_t t = 0; t < tperm.size(); ++t) {
    const std::size_t n = tperm[t];
    const auto& tri = plc.triangles[t];
    // r rotates the corners cyclically, keeping orientation: r = 1 turns (a, b, c) into (b, c, a).
    const std::size_t r = rng() % 3;
    out.triangles[n] = {vperm[tri[r]], vperm[tri[(r + 1) % 3]], vperm[tri[(r + 2) % 3]]};
    out.tags[n] = plc.tags[t];
    out.surfaces[n] = plc.surfaces[t];
    out.regions[n] = plc.regions[t];
  }
  // Features are kept as ordered pairs in a sorted list, and corners sorted, so they are
  // re-normalised after renumbering.
  for (auto& f : out.features) f = {std::min(vperm[f[0]], vperm[f[1]]), std::max(vperm[f[0]], vperm[f[1]])};
  std::sort(out.features.begin(), out.features.end());
  for (auto& c : out.corners) c = vperm[c];
  std::sort(out.corners.begin(), out.corners.end());
  return out;
}

// What a face, edge or vertex is, independent of ids of the complex.
struct Shape {
  // Face, edge and vertex lists keep their brep order, so ids are compared by position, while the
  // contents are reduced to geometry.
  std::vector<std::vector<V3>> faces;  // sorted facet corner triples
  std::vector<std::vector<V3>> edges;  // sorted polyline points
  std::vector<Curve::Tag> curves;
  std::vector<V3> vertices;
  // For each edge, the faces of its coedges in coedge order; vertex_faces likewise lists face ids.
  std::vector<std::vector<std::uint32_t>> edge_faces;
  std::vector<std::vector<std::uint32_t>> vertex_faces;
  bool operator==(const Shape&) const = default;
};

Shape shape_of(const Brep& b, const geom::TaggedPlc& plc) {
  Shape s;
  for (const Face& f : b.faces) {
    std::vector<V3> pts;
    for (std::uint32_t t : f.facets) {
      for (std::uint32_t v : plc.triangles[t]) pts.push_back(plc.vertices[v]);
    }
    std::sort(pts.begin(), pts.end());
    s.faces.push_back(std::move(pts));
  }
  // A closed edge without corners starts at its smallest complex vertex, which the order
  // of the complex decides: its points are compared as a set, its vertex not by position.
  std::vector<bool> on_open(b.vertices.size(), false);
  for (const Edge& e : b.edges) {
    std::vector<V3> pts = e.points;
    std::sort(pts.begin(), pts.end());
    // Sorting then unique drops repeated points, such as a closed polyline's shared first and last
    // point.
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // Vertices ending an open edge keep their position; the rest compare as V3{}.
    if (e.start != e.end) on_open[e.start] = on_open[e.end] = true;
    s.edges.push_back(std::move(pts));
    s.curves.push_back(e.curve.tag());
    std::vector<std::uint32_t> fs;
    for (CoEdgeId c : e.coedges) fs.push_back(b.coedges[c].face);
    s.edge_faces.push_back(fs);
  }
  for (std::size_t i = 0; i < b.vertices.size(); ++i) {
    const Vertex& v = b.vertices[i];
    s.vertices.push_back(on_open[i] ? v.point : V3{});
    s.vertex_faces.push_back(v.faces);
  }
  return s;
}

TEST(Numbering, TheOrderOfTheComplexDoesNotChangeTheIds) {
  const geom::TaggedPlc plc = mixed_scene();
  const Brep base = build::from_plc(plc);
  const Shape want = shape_of(base, plc);
  // More than ten edges, so the comparison covers real structure.
  ASSERT_GT(want.edges.size(), 10u);
  for (unsigned seed : {1u, 2u, 3u}) {
    const geom::TaggedPlc other = shuffled(plc, seed);
    const Brep b = build::from_plc(other);
    // validate returns a value only on failure.
    ASSERT_FALSE(validate(b, other).has_value());
    const Shape got = shape_of(b, other);
    EXPECT_EQ(got.faces, want.faces) << "seed " << seed;
    EXPECT_EQ(got.edges, want.edges) << "seed " << seed;
    EXPECT_EQ(got.curves, want.curves) << "seed " << seed;
    EXPECT_EQ(got.vertices, want.vertices) << "seed " << seed;
    EXPECT_EQ(got.edge_faces, want.edge_faces) << "seed " << seed;
    EXPECT_EQ(got.vertex_faces, want.vertex_faces) << "seed " << seed;
  }
}

TEST(Numbering, CopiesOfASolidAreNumberedAlikeInTheirOwnFrames) {
  // A wedge has faces of several shapes; the copy is turned a quarter about z and moved.
  const Faceted a = geom::wedge({0, 0, 0}, 2.0, 1.0, 1.5, 0.5).value();
  // A quarter turn about z, then an identity matrix with a (10, 3, -2) shift.
  const Faceted b = a.rotated({0, 0, 0}, {0, 0, 1}, std::numbers::pi / 2).value().transformed(
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {10, 3, -2});
  const geom::TaggedPlc plc = assemble({{a, 1}, {b, 2}});
  const Brep brep = build::from_plc(plc);
  ASSERT_FALSE(validate(brep, plc).has_value());
  // The copy's faces, edges and vertices are expected to fill the second half in the same order as
  // the first.
  const std::size_t nf = brep.faces.size() / 2;
  const std::size_t ne = brep.edges.size() / 2;
  const std::size_t nv = brep.vertices.size() / 2;
  ASSERT_EQ(nf * 2, brep.faces.size());
  const geom::Frame& fb = plc.frames[1];
  // Maps a point of the second solid into its own frame, plc.frames[1], for comparison with the
  // first.
  const auto local = [&](const V3& p) { return fb.to_local(p); };
  const auto near = [](const V3& x, const V3& y) {
    return std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]) < 1e-9;
  };
  for (std::size_t f = 0; f < nf; ++f) {
    EXPECT_EQ(brep.faces[f].owner, 0u);
    EXPECT_EQ(brep.faces[f + nf].owner, 1u);
    EXPECT_EQ(brep.faces[f].role, brep.faces[f + nf].role);
    EXPECT_EQ(brep.faces[f].facets.size(), brep.faces[f + nf].facets.size());
  }
  for (std::size_t e = 0; e < ne; ++e) {
    const auto& p = brep.edges[e].points;
    const auto& q = brep.edges[e + ne].points;
    ASSERT_EQ(p.size(), q.size());
    // An edge may run either way, so either end pairing is accepted.
    EXPECT_TRUE((near(p.front(), local(q.front())) && near(p.back(), local(q.back()))) ||
                (near(p.front(), local(q.back())) && near(p.back(), local(q.front()))))
        << "edge " << e;
  }
  for (std::size_t v = 0; v < nv; ++v) {
    EXPECT_TRUE(near(brep.vertices[v].point, local(brep.vertices[v + nv].point))) << "vertex " << v;
  }
}

TEST(Numbering, FacesGoByRoleAndEveryCarrierIsItsFacesOwn) {
  const geom::TaggedPlc plc = mixed_scene();
  const Brep b = build::from_plc(plc);
  for (std::size_t f = 0; f + 1 < b.faces.size(); ++f) {
    const Face& x = b.faces[f];
    const Face& y = b.faces[f + 1];
    // Faces are sorted lexicographically by owner, then role, then tag.
    EXPECT_TRUE(std::tie(x.owner, x.role, x.tag) <= std::tie(y.owner, y.role, y.tag));
  }
  for (std::size_t f = 0; f < b.faces.size(); ++f) {
    // Each face's carrier index equals its own face index, and every coedge of its loops points
    // back to it.
    EXPECT_EQ(b.faces[f].carrier, f);
    for (const Loop& l : b.faces[f].loops) {
      for (CoEdgeId c : l.coedges) EXPECT_EQ(b.coedges[c].face, f);
    }
  }
}

TEST(Numbering, OneThreadAndManyBuildTheSameBrep) {
  const geom::TaggedPlc plc = mixed_scene();
  const auto run = [&](std::size_t threads) {
    // ThreadLimit caps the worker count while it is in scope.
    ThreadLimit limit(threads);
    return shape_of(build::from_plc(plc), plc);
  };
  // Shape's defaulted == compares every field.
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace tolvex::brep
