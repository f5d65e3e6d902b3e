// Composite faces: which small faces join a neighbour, the outline of a composite, and a
// composite meshed as one face through the boundary rounds and handed back to its members.

#include "tet/surface/topology.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "tet/box_fixtures.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/mesh_domain.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::sub;
using V3 = std::array<double, 3>;

// The box [0, 2] x [0, 2] x [0, 1], every face an 8 x 8 grid of squares, whose top has its
// corner square [0, 0.25] x [0, 0.25] as a face of its own: discrete facets or a plane.
std::unique_ptr<const brep::Model> patched_box(bool discrete, std::uint32_t patch_tag = 0) {
  // The box faces are built first. The patch is then carved out of the top by moving its triangles
  // to a new surface kind.
  geom::TaggedPlc plc;
  tet::testing::add_box(plc, {0, 0, 0}, {2, 2, 1}, 1, 0, 8);
  // The index the new kind takes when pushed below, after every existing kind.
  const auto kind = static_cast<std::uint32_t>(plc.surface_kinds.size());
  std::vector<std::size_t> patch;
  // On a face 2 wide, an 8 x 8 grid has squares 0.25 across. Keeping triangles with all vertices
  // at z exactly 1 and x, y at most 0.25 picks just the corner square of the top.
  for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
    bool inside = true;
    for (const auto v : plc.triangles[t]) {
      const V3& p = plc.vertices[v];
      inside = inside && p[2] == 1.0 && p[0] <= 0.25 && p[1] <= 0.25;
    }
    if (inside) patch.push_back(t);
  }
  std::vector<std::array<std::uint32_t, 3>> tris;
  for (const auto t : patch) {
    // The new kind and patch_tag on these triangles are what top_faces below sees as a second face
    // on the top.
    plc.surfaces[t] = kind;
    plc.tags[t] = patch_tag;
    tris.push_back(plc.triangles[t]);
  }
  // The discrete surface is built from only the patch's triangles over the whole vertex list. The
  // plane alternative keeps the patch from joining, per the plane case below.
  if (discrete) {
    plc.surface_kinds.push_back(
        geom::SurfaceKind::Discrete{std::make_shared<const geom::DiscreteSurface>(plc.vertices, tris)});
  } else {
    plc.surface_kinds.push_back(geom::SurfaceKind::Plane{{0, 0, 1}, {0, 0, 1}});
  }
  // One entry in each per-kind list, so each stays as long as surface_kinds.
  plc.surface_solids.push_back(0);
  plc.surface_roles.push_back(6);
  brep::Brep b = brep::build::from_plc(plc);
  // The model takes the plc and the brep built from it.
  return std::make_unique<const brep::Model>(std::move(plc), std::move(b));
}

// The faces of the patched box: the patch and the rest of the top.
struct TopFaces {
  std::size_t patch = 0;
  std::size_t top = 0;
};
TopFaces top_faces(const brep::Model& m) {
  const auto top = faces_on_plane(m, 2, 1.0);
  EXPECT_EQ(top.size(), 2u);
  // The patch is told from the rest of the top as the face with fewer facets.
  const bool first_small = m.brep.faces[top[0]].facets.size() < m.brep.faces[top[1]].facets.size();
  return first_small ? TopFaces{top[0], top[1]} : TopFaces{top[1], top[0]};
}

// A field of one size over the box: the sizing field of the model would follow the
// discrete facets down to their own size.
DomainTree tree_of(double size) { return uniform_field(size, {0, 0, 0}, {2, 2, 1}); }

TEST(Composites, JoinASmallDiscreteFaceToTheNeighbourSharingTheMostBoundary) {
  enum Join { kAlone, kTop, kSide };
  struct Case {
    const char* name;
    bool discrete;
    double h;
    // Applied once the face ids are known, since entries name the patch or the top.
    void (*settings)(MeshParams&, const TopFaces&);
    std::uint32_t patch_tag;
    Join join;
  };
  const auto none = [](MeshParams&, const TopFaces&) {};
  // Only the discrete patch with default settings joins the top. A plane patch, a size of its own,
  // a periodic entry, another tag or a size of 0.3 against the 0.25-wide patch each keep it alone.
  // A tolerance of its own on the top sends the patch to a side instead.
  const std::vector<Case> cases = {
      {"discrete patch", true, 1.0, none, 0, kTop},
      {"plane patch", false, 1.0, none, 0, kAlone},
      {"patch with its own size", true, 1.0,
       [](MeshParams& p, const TopFaces& t) { p.maxh_faces.push_back({static_cast<std::uint32_t>(t.patch), 3.0}); }, 0,
       kAlone},
      // The two sides share a quarter each with the patch: the smaller id wins.
      {"top with its own tolerance", true, 1.0,
       [](MeshParams& p, const TopFaces& t) { p.tol_faces.push_back({static_cast<std::uint32_t>(t.top), 0.1}); }, 0,
       kSide},
      {"periodic pair", true, 1.0, [](MeshParams& p, const TopFaces&) { p.periodic.push_back({{0, 0, 0}, 0, 0}); }, 0,
       kAlone},
      {"other tag", true, 1.0, none, 7, kAlone},
      {"patch as large as the size", true, 0.3, none, 0, kAlone},
  };
  for (const Case& c : cases) {
    const auto model = patched_box(c.discrete, c.patch_tag);
    const brep::Brep& brep = model->brep;
    const TopFaces t = top_faces(*model);
    // The sides x = 0 and y = 0 both border the patch's corner; the smaller of their ids is the
    // expected partner when the top is ruled out.
    const std::size_t side = std::min(faces_on_plane(*model, 0, 0.0).at(0), faces_on_plane(*model, 1, 0.0).at(0));
    const std::size_t partner = c.join == kTop ? t.top : side;
    MeshParams params;
    c.settings(params, t);
    const DomainTree tree = tree_of(c.h);
    // Joins are decided here, from the model, the field and the parameters.
    const Rounds rounds = Rounds::make(*model, tree, params);
    EXPECT_EQ(rounds.validate(), std::nullopt) << c.name;
    const Composites& comp = rounds.composites;
    std::size_t n_inner = 0;
    for (std::size_t e = 0; e < brep.edges.size(); ++e) {
      std::vector<std::size_t> on;
      // Gathers the faces on each co-edge of the edge to tell whether it is the shared boundary of
      // the patch and its partner.
      for (const auto ce : brep.edges[e].coedges) on.push_back(brep.coedges[ce].face);
      // Inner exactly when the edge lies between the patch and the face it joined.
      const bool between = c.join != kAlone && on.size() == 2 &&
                           ((on[0] == t.patch && on[1] == partner) || (on[0] == partner && on[1] == t.patch));
      EXPECT_EQ(comp.inner[e], between) << c.name << " edge " << e;
      if (between) {
        ++n_inner;
        // An inner edge lies inside its composite and gets no samples.
        EXPECT_TRUE(rounds.samples[e].empty()) << c.name;
      }
    }
    for (std::size_t f = 0; f < brep.faces.size(); ++f) {
      // The larger face represents the composite.
      const std::size_t want = c.join != kAlone && f == t.patch ? partner : f;
      EXPECT_EQ(comp.rep[f], want) << c.name << " face " << f;
      // A mesh entry exists already only for a face merged into another, here only the joined
      // patch.
      EXPECT_EQ(rounds.meshes[f].has_value(), want != f) << c.name;
    }
    EXPECT_EQ(comp.any(), c.join != kAlone) << c.name;
    if (c.join != kAlone) {
      EXPECT_GT(n_inner, 0u);
      // The representative comes first, then the face joined to it. A face that represents nothing
      // lists only itself.
      EXPECT_EQ(comp.members(partner), (std::vector<std::size_t>{partner, t.patch}));
      EXPECT_EQ(comp.members(t.patch), (std::vector<std::size_t>{t.patch}));
    }
  }
}

TEST(Composites, OutlineTheWholeCompositeAndListHangingEdges) {
  const auto model = patched_box(true);
  const brep::Brep& brep = model->brep;
  const TopFaces t = top_faces(*model);
  const MeshParams params;
  const DomainTree tree = tree_of(1.0);
  const Rounds rounds = Rounds::make(*model, tree, params);
  const std::vector<std::size_t> members = rounds.composites.members(t.top);
  const Composites::Outline outline = rounds.composites.outline(*model, members);
  // Nothing hangs in the unmodified model.
  EXPECT_TRUE(outline.extra.empty());
  ASSERT_EQ(outline.loops.size(), 1u);
  // One closed loop, co-edges head to tail, around the top square (8 long).
  const auto& loop = outline.loops[0];
  double length = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const brep::CoEdge& a = brep.coedges[loop[i]];
    const brep::CoEdge& b = brep.coedges[loop[(i + 1) % loop.size()]];
    const brep::Edge& ea = brep.edges[a.edge];
    const brep::Edge& eb = brep.edges[b.edge];
    // Each co-edge's end vertex, taken along its direction, must be the next one's start vertex,
    // wrapping from last to first.
    EXPECT_EQ(a.forward ? ea.end : ea.start, b.forward ? eb.start : eb.end);
    EXPECT_FALSE(rounds.composites.inner[a.edge]);
    // Inner edges are absent from the loop, so the lengths add up to the perimeter of the 2 by 2
    // top, 8.
    length += rounds.curves[a.edge]->length();
  }
  EXPECT_NEAR(length, 8.0, 1e-12);

  // A co-edge of a member in no loop is listed as extra unless its edge is inner.
  brep::Brep hanging = brep;
  std::size_t inner_edge = 0;
  std::size_t outer_edge = 0;
  // Keeps the last inner and the last outer edge id.
  for (std::size_t e = 0; e < brep.edges.size(); ++e) (rounds.composites.inner[e] ? inner_edge : outer_edge) = e;
  for (const std::size_t e : {inner_edge, outer_edge}) {
    // Two co-edges of the patch that belong to no loop. The inner one gets index coedges.size()
    // and the outer one coedges.size() + 1, and only the outer one should be extra.
    hanging.coedges.push_back({static_cast<brep::EdgeId>(e), static_cast<brep::FaceId>(t.patch), true});
  }
  // A new model over a copy of the plc; the rounds still come from the unmodified one.
  const brep::Model with_hanging(model->plc, std::move(hanging));
  const auto extra = rounds.composites.outline(with_hanging, members).extra;
  EXPECT_EQ(extra, std::vector<std::uint32_t>{static_cast<std::uint32_t>(brep.coedges.size() + 1)});
}

TEST(Composites, ValidateNamesTheFirstBrokenInvariant) {
  // Three faces, each its own representative, and two edges without inner flags.
  Composites c = Composites::none(3, 2);
  EXPECT_EQ(c.validate(3, 2), std::nullopt);
  // Face 1 points to face 2, which points back to 1.
  c.rep = {0, 2, 1};
  EXPECT_EQ(c.validate(3, 2), "face 1 is represented by face 2, which is not its own representative");
  // Face 5 lies past the 3 faces.
  c.rep = {0, 5, 2};
  EXPECT_EQ(c.validate(3, 2), "face 1 is represented by face 5 of 3");
  // One inner flag against two edges.
  EXPECT_EQ(Composites::none(3, 1).validate(3, 2), "1 inner flags for 2 edges");
}

// Meshes a composite whose representative is a plane in one piece in that plane: its
// outline loops, the chains of its hanging edges and its members' vertices.
std::expected<FaceOut, BoundaryError> planar_composite(const CompositeInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const Composites::Outline outline = in.composites.outline(in.model, in.members);
  Outline drawn;
  // Turns each outline loop of co-edges into one ring of point ids taken from the edges' chains.
  for (const auto& loop : outline.loops) {
    std::vector<std::uint32_t> ids;
    for (const auto ce : loop) {
      const brep::CoEdge& co = brep.coedges[ce];
      const auto& c = in.chains[co.edge];
      if (co.forward) {
        // A forward co-edge adds its chain without the last point, because the next co-edge starts
        // with it. This keeps each ring point from appearing twice.
        ids.insert(ids.end(), c.begin(), c.end() - 1);
      } else {
        // A reversed co-edge walks its chain backward down to index 1, leaving out its first point
        // for the same reason.
        for (std::size_t i = c.size() - 1; i >= 1; --i) ids.push_back(c[i]);
      }
    }
    drawn.loops.push_back(std::move(ids));
  }
  // Hanging co-edges become open chains that carry their edge id.
  for (const auto ce : outline.extra) {
    drawn.chains.push_back(in.chains[brep.coedges[ce].edge]);
    drawn.chain_edges.push_back(brep.coedges[ce].edge);
  }
  std::vector<std::uint32_t> vertices;
  // The vertices of every member, sorted and made unique because members can share vertices.
  for (const std::size_t f : in.members) vertices.insert(vertices.end(), in.face_vertices[f].begin(), in.face_vertices[f].end());
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  // The rest comes from the representative in.face: its co-edges and its inside flag.
  const FaceInputs face{in.model, in.face, in.points, in.chains, in.segment_edges, in.face_coedges[in.face],
                        vertices, in.inside[in.face], in.tree, in.params};
  const auto* plane = brep.surfaces[brep.faces[in.face].carrier].as<brep::Surface::Plane>();
  // Only a plane representative is meshed here. Anything else is refused with an error naming the
  // face.
  if (plane == nullptr) return std::unexpected(BoundaryError::Curved{in.face, "composite", "not a plane"});
  Chart chart = Chart::plane(*plane);
  // Turns the chart's facing around when facing_sum finds the model's facets pointing against the
  // plane's normal.
  if (facing_sum(in.model, in.face, chart.normal) < 0) chart.facing = geom::vec::scale(chart.normal, -1.0);
  const Map map{chart};
  // Draws the outline and vertices into the plane's chart and meshes the domain there.
  return mesh_domain(face_ctx(face), map, draw(map, drawn, in.points, vertices), in.inside[in.face]);
}

double area(const Boundary& b, const std::array<std::uint32_t, 3>& t) {
  // Half the length of the cross product of two edge vectors.
  return norm(cross(sub(b.points[t[1]], b.points[t[0]]), sub(b.points[t[2]], b.points[t[0]]))) / 2;
}

TEST(CompositeFaces, AreMeshedAsOneAndHandedBackToTheFacetsTheyLieOn) {
  const auto model = patched_box(true);
  const brep::Brep& brep = model->brep;
  const TopFaces t = top_faces(*model);
  const MeshParams params;
  const DomainTree tree = tree_of(1.0);
  const Rounds rounds = Rounds::make(*model, tree, params);

  RoundSteps steps = default_steps();
  steps.mesh_composite = planar_composite;
  // What the rounds see: every triangle of the composite under its representative, the
  // chains of the edges inside it empty.
  auto during = std::make_shared<std::vector<std::size_t>>();
  // The default check, still run by the wrapper after its own expectations.
  const RegionCheck check = steps.check_region;
  steps.check_region = [=](const Boundary& b, const brep::Brep& br, std::uint32_t r, std::optional<volume::Kept> k) {
    // While the rounds run, the patch holds no triangles and only inner edges have empty chains.
    EXPECT_TRUE(b.face_tris[t.patch].empty());
    for (std::size_t e = 0; e < br.edges.size(); ++e) EXPECT_EQ(b.chains[e].empty(), rounds.composites.inner[e]);
    during->push_back(b.face_tris[t.top].size());
    return check(b, br, r, std::move(k));
  };
  auto result = boundary_keeping(*model, tree, params, steps);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const Boundary& b = result->first;
  ASSERT_FALSE(during->empty());
  // The triangles the top held in the last round are split between top and patch, with none added
  // or lost.
  EXPECT_EQ(b.face_tris[t.top].size() + b.face_tris[t.patch].size(), during->back());
  EXPECT_FALSE(b.face_tris[t.patch].empty());
  EXPECT_EQ(unmatched_edges(*model, b), 0u);
  double top_area = 0.0;
  for (const std::size_t f : {t.top, t.patch}) {
    for (const auto& tri : b.face_tris[f]) top_area += area(b, tri);
  }
  // The top is 2 by 2, so its two faces cover 4 in all.
  EXPECT_NEAR(top_area, 4.0, 1e-12);
  // Each triangle went to the member owning the facet with the nearest centroid.
  for (const std::size_t f : {t.top, t.patch}) {
    for (const auto& tri : b.face_tris[f]) {
      const V3 q = geom::vec::scale(add(add(b.points[tri[0]], b.points[tri[1]]), b.points[tri[2]]), 1.0 / 3.0);
      // A brute-force search over the facets of both faces for the nearest centroid, compared by
      // squared distance.
      double best = std::numeric_limits<double>::infinity();
      std::size_t owner = 0;
      for (const std::size_t g : {t.top, t.patch}) {
        for (const auto facet : brep.faces[g].facets) {
          const auto& c = model->plc.triangles[facet];
          const V3 m = geom::vec::scale(add(add(model->plc.vertices[c[0]], model->plc.vertices[c[1]]), model->plc.vertices[c[2]]),
                                        1.0 / 3.0);
          const double d = dot(sub(m, q), sub(m, q));
          if (d < best) {
            best = d;
            owner = g;
          }
        }
      }
      EXPECT_EQ(owner, f);
    }
  }

  // A composite mesher's refusal names the composite.
  RoundSteps refusing = default_steps();
  // With composites refused, the error must name the top as the representative, with kind
  // composite and kCompositeReason.
  refusing.mesh_composite = refuse_composite;
  const auto refused = boundary_keeping(*model, tree, params, refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BoundaryError(BoundaryError::Curved{static_cast<std::uint32_t>(t.top), "composite",
                                                                 std::string(kCompositeReason)}));
}

TEST(CompositeFaces, AreTestedForBrokenMeshesOnceWithTheEdgesOfAllTheirMembers) {
  const auto model = patched_box(true);
  const brep::Brep& brep = model->brep;
  const TopFaces t = top_faces(*model);
  const MeshParams params;
  const DomainTree tree = tree_of(1.0);
  // Not const, because with_originals changes it before meshing.
  Rounds rounds = Rounds::make(*model, tree, params);
  std::vector<std::size_t> all(brep.faces.size());
  for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
  rounds.with_originals(all);
  // Meshes every face at once, with planar_composite for the composite.
  auto meshed = faces_on(rounds, all, mesh_face, planar_composite);
  ASSERT_TRUE(meshed.has_value()) << meshed.error().display();
  Boundary b = std::move(*meshed);
  const std::vector<std::size_t> patch{t.patch};
  // With every triangle in place, the patch, checked through its representative map, reports
  // nothing broken.
  EXPECT_TRUE(broken_face(b, patch, {}, *model, rounds.composites.rep).has_value());
  // Leave out the triangles on the patch's edges that run along the sides: only the
  // patch's own co-edges know those segments.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> side;
  // Collects the segments on the patch's outer edges as ordered id pairs; inner edges are skipped.
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    bool on_patch = false;
    for (const auto ce : brep.edges[e].coedges) on_patch = on_patch || brep.coedges[ce].face == t.patch;
    if (!on_patch || rounds.composites.inner[e]) continue;
    const auto& c = b.chains[e];
    for (std::size_t i = 0; i + 1 < c.size(); ++i) side.emplace_back(std::min(c[i], c[i + 1]), std::max(c[i], c[i + 1]));
  }
  ASSERT_FALSE(side.empty());
  // Removes every top triangle that uses one of those segments.
  std::erase_if(b.face_tris[t.top], [&](const std::array<std::uint32_t, 3>& tri) {
    for (int i = 0; i < 3; ++i) {
      const std::pair e{std::min(tri[i], tri[(i + 1) % 3]), std::max(tri[i], tri[(i + 1) % 3])};
      if (std::find(side.begin(), side.end(), e) != side.end()) return true;
    }
    return false;
  });
  const auto with = broken_face(b, patch, {}, *model, rounds.composites.rep);
  ASSERT_FALSE(with.has_value());
  const auto* broken = with.error().as<BoundaryError::Broken>();
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->face, t.top);
  EXPECT_EQ(broken->kind, "plane");
  // Each removed segment is counted once as left out, against the top.
  EXPECT_EQ(broken->left_out, side.size());
  // Tested alone, the top would not count the segments of its member's edges.
  const std::vector<std::size_t> top{t.top};
  // Without the representative map, the top checks only its own co-edges, so none of those
  // segments count.
  const auto alone = broken_face(b, top, {}, *model);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().as<BoundaryError::Broken>()->left_out, 0u);
}

TEST(CompositeFaces, HandBackLeavesAModelWithoutCompositesAlone) {
  const auto model = patched_box(false);
  Boundary b;
  b.points = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  b.face_tris.resize(model->brep.faces.size());
  // One triangle on face 0, so there is something the call could move.
  b.face_tris[0] = {{0, 1, 2}};
  const Boundary before = b;
  // With no face joined, hand_back must leave the boundary exactly as it was.
  hand_back(b, Composites::none(model->brep.faces.size(), model->brep.edges.size()), *model);
  EXPECT_EQ(b, before);
}

}  // namespace
}  // namespace tolvex::tet::surface
